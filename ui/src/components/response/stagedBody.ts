// The pretty form of a large body, worked out in steps that each fit in one
// short task of the page: the nesting check, the parse, and the print. The
// steps give exactly what formatBody gives; small bodies use formatBody as it
// is (see useFormattedBody).
import { formatBody, isBlank, jsonNestingDepth, MAX_JSON_DEPTH, type FormattedBody } from '../../model/body';

/** Bodies up to this many characters are formatted in one go. */
export const STAGED_BODY_MIN = 1048576;

export type BodyStep =
  | { kind: 'done'; result: FormattedBody }
  | { kind: 'next'; run: () => BodyStep };

const asText = (body: string): FormattedBody => ({ text: body, isJson: false, value: undefined });
const done = (result: FormattedBody): BodyStep => ({ kind: 'done', result });

/** The first step of formatting `body`; run each `next` in a task of its own. */
export function firstBodyStep(body: string): BodyStep {
  if (body.length <= STAGED_BODY_MIN) return done(formatBody(body));
  if (isBlank(body)) return done({ text: '', isJson: false, value: undefined });
  return {
    kind: 'next',
    run: () => {
      if (jsonNestingDepth(body) > MAX_JSON_DEPTH) return done(asText(body));
      return {
        kind: 'next',
        run: () => {
          let value: unknown;
          try {
            value = JSON.parse(body);
          } catch {
            return done(asText(body));
          }
          return {
            kind: 'next',
            run: () => {
              try {
                const text = JSON.stringify(value, null, 2);
                return done(typeof text === 'string' ? { text, isJson: true, value } : asText(body));
              } catch {
                return done(asText(body));
              }
            },
          };
        },
      };
    },
  };
}

/** All steps at once (what the tests compare with formatBody). */
export function runBodySteps(body: string): { result: FormattedBody; steps: number } {
  let step = firstBodyStep(body);
  let steps = 1;
  while (step.kind === 'next') {
    step = step.run();
    steps++;
  }
  return { result: step.result, steps };
}

// The browser preview's collection run: the same steps as the core's runner
// over the simulated send, with variables carried from step to step, a
// progress event after each step, cancellation before each step, and two
// reduced reports.
import type {
  CollectionFile,
  CollectionRunReport,
  CollectionRunRequest,
  EnvVariable,
  HttpRequestSpec,
  RunStepResult,
  RunnerProgress,
} from '../model/types';
import { MASK, maskSecretText, resolveTemplate, trimWhiteSpace } from '../model/resolve';
import { simulateSend, type PreviewClock } from './send';

/** The longest wait between two steps in the preview. */
export const PREVIEW_MAX_DELAY_MS = 2000;
/** How much of each body a step keeps. */
export const PREVIEW_RESPONSE_PREVIEW_UNITS = 500;

export interface RunnerDeps {
  clock: PreviewClock;
  /** The collections the preview holds. */
  collections(): readonly CollectionFile[];
  /** Announces one finished step (the runner-progress event). */
  progress(progress: RunnerProgress): void;
}

/** The runs in flight, so that a cancel can reach them. */
export class RunRegistry {
  private readonly flags = new Map<string, { cancelled: boolean }>();

  register(runId: string): { cancelled: boolean } {
    const flag = { cancelled: false };
    this.flags.set(runId, flag);
    return flag;
  }

  release(runId: string): void {
    this.flags.delete(runId);
  }

  /** Cancels one run, or every run when runId is null. */
  cancel(runId: string | null): void {
    for (const [id, flag] of this.flags) if (runId === null || id === runId) flag.cancelled = true;
  }
}

/** Puts an extracted value into the run variables, as the core's runner does. */
export function upsertRunVariable(vars: EnvVariable[], targetVar: string, value: string, secret: boolean): void {
  const key = trimWhiteSpace(targetVar);
  const found = vars.find((v) => trimWhiteSpace(v.key ?? '') === key);
  if (found) {
    found.value = value;
    found.enabled = true;
    found.secret = found.secret || secret;
  } else {
    vars.push({ key, value, secret, enabled: true });
  }
}

/** The requests a run takes: the given ones, else the stored collection's, narrowed to the selection. */
export function runRequests(run: CollectionRunRequest, stored: CollectionFile | undefined): HttpRequestSpec[] {
  const all = run.requests && run.requests.length > 0 ? run.requests : (stored?.requests ?? []);
  const selected = run.selectedRequestIds ?? [];
  if (selected.length === 0) return [...all];
  const ids = new Set(selected);
  return all.filter((r) => ids.has(r.id));
}

export function runName(run: CollectionRunRequest, stored: CollectionFile | undefined): string {
  if (run.collectionName) return run.collectionName;
  if (stored?.name) return stored.name;
  return run.collectionId;
}

export function markdownReport(name: string, selected: number, steps: readonly RunStepResult[]): string {
  const passed = steps.filter((s) => s.passed).length;
  const lines = [
    `# Harbinet Collection Run Report — ${name}`,
    '',
    `- **Steps**: ${passed}/${selected} passed`,
    '',
    '| # | Method | Name | Status | Latency | Result |',
    '|---|--------|------|--------|---------|--------|',
    ...steps.map(
      (s) =>
        `| ${s.stepIndex + 1} | \`${s.method}\` | ${s.requestName} | \`${s.status ?? 'ERR'}\` | ${s.durationMs} ms | **${s.passed ? 'PASS' : 'FAIL'}** |`,
    ),
  ];
  return lines.map((l) => `${l}\n`).join('');
}

export function junitReport(name: string, selected: number, steps: readonly RunStepResult[]): string {
  const failed = steps.filter((s) => !s.passed).length;
  return [
    '<?xml version="1.0" encoding="UTF-8"?>',
    `<testsuites name="Harbinet" tests="${selected}" failures="${failed}">`,
    `  <testsuite name="${xmlAttr(name)}" tests="${steps.length}" failures="${failed}" />`,
    '</testsuites>',
  ]
    .map((l) => `${l}\n`)
    .join('');
}

const XML_ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };

/** A text made safe for an XML attribute value. */
export function xmlAttr(text: string): string {
  return text.replace(/[&<>"']/g, (c) => XML_ENTITIES[c]);
}

/** Runs the request's steps over the simulated send; answers the report. */
export async function simulateRun(
  run: CollectionRunRequest,
  deps: RunnerDeps,
  registry: RunRegistry,
): Promise<CollectionRunReport> {
  const { clock } = deps;
  const stored = deps.collections().find((c) => c.id === run.collectionId || c.fileName === run.collectionId);
  const requests = runRequests(run, stored);
  const name = runName(run, stored);
  const vars: EnvVariable[] = structuredClone(run.envVariables ?? []);
  const runId = `preview-run-${clock.now()}`;
  const flag = registry.register(runId);
  const totalSteps = requests.length;
  const steps: RunStepResult[] = [];
  const start = clock.monotonic();
  try {
    for (const request of requests) {
      if (flag.cancelled) break;
      const resolvedUrl = resolveTemplate(request.url ?? '', vars);
      const response = await simulateSend(request, vars, clock);
      const found = response.extractedVars;
      for (const x of found) {
        if (x.matched && x.value !== null && x.targetVar !== '') upsertRunVariable(vars, x.targetVar, x.value, x.secret);
      }
      const passed =
        response.assertions.length === 0 ? response.status < 400 : response.assertions.every((a) => a.passed);
      const step: RunStepResult = {
        stepIndex: steps.length,
        requestId: request.id,
        requestName: request.name,
        method: request.method,
        resolvedUrl: maskSecretText(resolvedUrl, vars),
        status: response.status,
        statusText: response.statusText,
        durationMs: response.durationMs,
        sizeBytes: response.sizeBytes,
        passed,
        error: null,
        assertions: response.assertions,
        // A secret extraction shows the mask; its value lives on in the variables.
        extractedVars: found.map((x) => (x.secret && x.value !== null ? { ...x, value: MASK } : x)),
        responsePreview: maskSecretText(response.body.slice(0, PREVIEW_RESPONSE_PREVIEW_UNITS), vars),
      };
      steps.push(step);
      deps.progress({
        runId,
        stepIndex: step.stepIndex,
        totalSteps,
        requestName: step.requestName,
        passed: step.passed,
        status: step.status,
        durationMs: step.durationMs,
      });
      if (!passed && run.stopOnFailure) break;
      const delay = Number(run.delayMs) || 0;
      if (delay > 0 && steps.length < totalSteps && !flag.cancelled) {
        await clock.sleep(Math.min(delay, PREVIEW_MAX_DELAY_MS));
      }
    }
  } finally {
    registry.release(runId);
  }
  const passedSteps = steps.filter((s) => s.passed).length;
  const totalAssertions = steps.reduce((n, s) => n + s.assertions.length, 0);
  const passedAssertions = steps.reduce((n, s) => n + s.assertions.filter((a) => a.passed).length, 0);
  return {
    runId,
    collectionId: run.collectionId,
    collectionName: name,
    cancelled: flag.cancelled,
    totalSteps,
    executedSteps: steps.length,
    passedSteps,
    failedSteps: steps.length - passedSteps,
    totalAssertions,
    passedAssertions,
    totalDurationMs: Math.max(1, Math.round(clock.monotonic() - start)),
    steps,
    finalVars: vars,
    markdownReport: markdownReport(name, totalSteps, steps),
    junitXml: junitReport(name, totalSteps, steps),
  };
}

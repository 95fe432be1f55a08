import { useEffect, useMemo, useState } from 'react';
import type { FormattedBody } from '../../model/body';
import { firstBodyStep, type BodyStep } from './stagedBody';

const PENDING: FormattedBody = { text: '', isJson: false, value: undefined };

/**
 * Runs `cb` in a task of its own once the page has had a chance to paint (or
 * after a short wait where no frame comes, as in a hidden window). Answers a
 * cancel function.
 */
function afterPaint(cb: () => void): () => void {
  let state: 'waiting' | 'queued' | 'cancelled' = 'waiting';
  const go = () => {
    if (state !== 'waiting') return;
    state = 'queued';
    cancelAnimationFrame(frame);
    clearTimeout(fallback);
    setTimeout(() => {
      if (state === 'queued') cb();
    }, 0);
  };
  const frame = requestAnimationFrame(go);
  const fallback = setTimeout(go, 50);
  return () => {
    state = 'cancelled';
    cancelAnimationFrame(frame);
    clearTimeout(fallback);
  };
}

/**
 * The pretty form of a body. Small bodies are formatted at once; a large one
 * step by step, each step in a task of its own after a paint, so the status
 * row of its response shows first and no single task runs long. `pending` is
 * true until the pretty form is there.
 */
export function useFormattedBody(body: string): { formatted: FormattedBody; pending: boolean } {
  const first = useMemo(() => firstBodyStep(body), [body]);
  const [late, setLate] = useState<{ body: string; result: FormattedBody } | null>(null);

  useEffect(() => {
    // The same text as the last one formatted (sent again, shown again after
    // a response's head): nothing to do.
    if (first.kind === 'done' || (late !== null && late.body === body)) return;
    let step: BodyStep = first;
    let cancel = () => {};
    const tick = () => {
      if (step.kind === 'next') step = step.run();
      if (step.kind === 'done') setLate({ body, result: step.result });
      else cancel = afterPaint(tick);
    };
    cancel = afterPaint(tick);
    return () => cancel();
  }, [first, body, late]);

  if (first.kind === 'done') return { formatted: first.result, pending: false };
  if (late !== null && late.body === body) return { formatted: late.result, pending: false };
  return { formatted: PENDING, pending: true };
}

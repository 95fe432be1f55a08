// Display formats and colour tones shared by every view: sizes, durations,
// and the tints of status and method chips.

export type Tone = 'green' | 'blue' | 'amber' | 'red' | 'indigo';

/** A byte count for people: "512 B", "1.5 KB", "2.00 MB". */
export function formatSize(bytes: number): string {
  const n = Number.isFinite(bytes) ? bytes : 0;
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(2)} MB`;
}

/** A duration in milliseconds: "12.5 ms", "12 ms", "1.23 s". */
export function formatDuration(ms: number): string {
  const n = Number.isFinite(ms) ? ms : 0;
  if (n < 1000) return `${Number(n.toFixed(2))} ms`;
  return `${(n / 1000).toFixed(2)} s`;
}

/** 2xx green, 3xx blue, 4xx amber, anything else (1xx, 5xx, none) red. */
export function statusTone(status: number | null | undefined): Tone {
  if (typeof status !== 'number' || !Number.isFinite(status)) return 'red';
  if (status >= 200 && status <= 299) return 'green';
  if (status >= 300 && status <= 399) return 'blue';
  if (status >= 400 && status <= 499) return 'amber';
  return 'red';
}

/** GET green, POST indigo, PUT and PATCH amber, DELETE red, others blue. */
export function methodTone(method: string | null | undefined): Tone {
  switch ((method ?? '').toUpperCase()) {
    case 'GET':
      return 'green';
    case 'POST':
      return 'indigo';
    case 'PUT':
    case 'PATCH':
      return 'amber';
    case 'DELETE':
      return 'red';
    default:
      return 'blue';
  }
}

const CHIP_BASE = 'inline-flex items-center rounded-full border px-2 py-0.5 text-[11px] font-medium leading-4 whitespace-nowrap';

// The class names are written out whole so that the style-sheet build finds
// them. The themes redefine these tokens, so one set reads well everywhere;
// sky has no themed -950/-300 shades, so blue chips use a translucent -500
// ground and the themed -400 text instead.
const TONE_CLASSES: Record<Tone, string> = {
  green: 'border-emerald-500/40 bg-emerald-950 text-emerald-300',
  blue: 'border-sky-500/40 bg-sky-500/10 text-sky-400',
  amber: 'border-amber-500/40 bg-amber-950 text-amber-300',
  red: 'border-rose-500/40 bg-rose-950 text-rose-300',
  indigo: 'border-indigo-500/40 bg-indigo-950 text-indigo-300',
};

/** Tailwind classes for a small chip tinted by the tone. */
export function toneChipClass(tone: Tone): string {
  return `${CHIP_BASE} ${TONE_CLASSES[tone] ?? TONE_CLASSES.blue}`;
}

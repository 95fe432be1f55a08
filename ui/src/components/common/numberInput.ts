// The rule of the number fields whose empty entry falls back to a default
// (ports, a mock rule's status and delay): an empty, non-numeric or 0 entry
// gives the fallback; any other number is taken as typed. The fields' min and
// max bound only their spinners, so an out-of-range number goes to the core,
// whose argument reader answers for it.

export function numberOr(text: string, fallback: number): number {
  const trimmed = text.trim();
  if (trimmed === '') return fallback;
  const n = Number(trimmed);
  if (!Number.isFinite(n) || n === 0) return fallback;
  return n;
}

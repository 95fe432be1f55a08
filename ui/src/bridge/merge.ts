/**
 * Puts a batch (oldest first) in front of a newest-first list and keeps at
 * most `cap` items.
 */
export function mergeNewestFirst<T>(list: readonly T[], batch: readonly T[], cap: number): T[] {
  if (cap <= 0) return [];
  if (batch.length === 0) return list as T[];
  // One new array, filled in place: under load this runs at every display
  // frame on lists of thousands.
  const fromBatch = Math.min(batch.length, cap);
  const fromList = Math.min(list.length, cap - fromBatch);
  const out = new Array<T>(fromBatch + fromList);
  for (let i = 0; i < fromBatch; i++) out[i] = batch[batch.length - 1 - i];
  for (let i = 0; i < fromList; i++) out[fromBatch + i] = list[i];
  return out;
}

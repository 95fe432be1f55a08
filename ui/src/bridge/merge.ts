/**
 * Puts a batch (oldest first) in front of a newest-first list and keeps at
 * most `cap` items.
 */
export function mergeNewestFirst<T>(list: readonly T[], batch: readonly T[], cap: number): T[] {
  if (cap <= 0) return [];
  if (batch.length === 0) return list as T[];
  if (batch.length >= cap) return batch.slice(batch.length - cap).reverse();
  return [...batch].reverse().concat(list.slice(0, cap - batch.length));
}

import { useEffect, useMemo, useState } from 'react';
import type { CompactLineDiff } from '../../model/diff';
import { diffFor, diffInPlace, diffNow, startDiff, type DiffEntry } from './diffJob';

/**
 * The line diff of the baseline against the current body, or null while a
 * large one is still being worked out (in slices, see `startDiff`). The last
 * diff is kept in `cache`, so coming back to the view is free. A change of
 * either text stops the work for the old pair; its answer is never shown.
 */
export function useLineDiff(old: string, cur: string, cache: { current: DiffEntry | null }): CompactLineDiff | null {
  const now = useMemo(() => {
    const hit = diffFor(cache.current, old, cur);
    if (hit !== null || !diffInPlace(old, cur)) return hit;
    cache.current = diffNow(old, cur);
    return cache.current.result;
  }, [old, cur, cache]);
  const [late, setLate] = useState<DiffEntry | null>(null);

  useEffect(() => {
    if (now !== null) return;
    return startDiff(old, cur, (entry) => {
      cache.current = entry;
      setLate(entry);
    });
  }, [now, old, cur, cache]);

  return now ?? diffFor(late, old, cur);
}

import { useRef } from 'react';
import { sameApartFrom } from '../../model/stateStore';

/**
 * `value` as it was when something besides `pick(value)`'s `live` fields
 * last changed. A view that updates at every display frame under load (a
 * live log) gives the parts around it this calm value, so that those parts,
 * built once per calm value, are not built again with every batch.
 */
export function useCalm<V, S extends object>(value: V, pick: (v: V) => S, live: readonly (keyof S)[]): V {
  const kept = useRef(value);
  if (kept.current !== value && !sameApartFrom(pick(kept.current), pick(value), live)) kept.current = value;
  return kept.current;
}

// A clock for the preview's simulations that never waits: each sleep moves
// the readings on by its length and resolves at once.
import type { PreviewClock } from '../../src/preview/send';

export interface TestClock extends PreviewClock {
  /** Every sleep asked for, in order. */
  sleeps: number[];
  /** Moves both readings on. */
  advance(ms: number): void;
}

export function testClock(start = 1_700_000_000_000): TestClock {
  let wall = start;
  let mono = 0;
  const sleeps: number[] = [];
  return {
    sleeps,
    now: () => wall,
    monotonic: () => mono,
    advance(ms) {
      wall += ms;
      mono += ms;
    },
    async sleep(ms) {
      sleeps.push(ms);
      wall += ms;
      mono += ms;
    },
  };
}

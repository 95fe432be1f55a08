import { describe, expect, it } from 'vitest';
import { createFrameBatcher, FRAME_FALLBACK_MS, HIDDEN_SAFETY_MS, type BatcherEnv } from '../../src/bridge/batcher';

/** Animation frames and timers that the test runs by hand. */
class FakeClock {
  hidden = false;
  frames = new Map<number, () => void>();
  timers = new Map<number, { cb: () => void; ms: number }>();
  private next = 1;

  env(withFrames = true): BatcherEnv {
    return {
      requestAnimationFrame: withFrames
        ? (cb) => {
            const id = this.next++;
            this.frames.set(id, cb);
            return id;
          }
        : undefined,
      cancelAnimationFrame: withFrames ? (id) => void this.frames.delete(id) : undefined,
      setTimeout: (cb, ms) => {
        const id = this.next++;
        this.timers.set(id, { cb, ms });
        return id;
      },
      clearTimeout: (id) => void this.timers.delete(id as number),
      isHidden: () => this.hidden,
    };
  }

  frame(): void {
    const due = [...this.frames.values()];
    this.frames.clear();
    for (const cb of due) cb();
  }

  timersDue(): void {
    const due = [...this.timers.values()];
    this.timers.clear();
    for (const t of due) t.cb();
  }
}

function setup(withFrames = true) {
  const clock = new FakeClock();
  const batches: number[][] = [];
  const b = createFrameBatcher<number>((batch) => batches.push(batch), clock.env(withFrames));
  return { clock, batches, b };
}

describe('createFrameBatcher', () => {
  it('hands a burst to the flush callback once, oldest first, on the next frame', () => {
    const { clock, batches, b } = setup();
    for (let i = 1; i <= 5; i++) b.push(i);
    expect(clock.frames.size).toBe(1);
    expect(batches).toEqual([]);
    clock.frame();
    expect(batches).toEqual([[1, 2, 3, 4, 5]]);
    // the safety timer of that frame is gone, so nothing flushes twice
    expect(clock.timers.size).toBe(0);
    b.push(6);
    clock.frame();
    expect(batches).toEqual([[1, 2, 3, 4, 5], [6]]);
  });

  it('flushNow cancels the pending frame and calls nothing on an empty queue', () => {
    const { clock, batches, b } = setup();
    b.flushNow();
    expect(batches).toEqual([]);
    b.push(1);
    b.push(2);
    b.flushNow();
    expect(batches).toEqual([[1, 2]]);
    expect(clock.frames.size).toBe(0);
    expect(clock.timers.size).toBe(0);
    b.push(3);
    expect(clock.frames.size).toBe(1);
  });

  it('clear drops the queue and lets the next push schedule a new flush', () => {
    const { clock, batches, b } = setup();
    b.push(1);
    b.clear();
    expect(clock.frames.size).toBe(0);
    clock.frame();
    expect(batches).toEqual([]);
    b.push(2);
    expect(clock.frames.size).toBe(1);
    clock.frame();
    expect(batches).toEqual([[2]]);
  });

  it('ignores pushes after dispose and cancels what was pending', () => {
    const { clock, batches, b } = setup();
    b.push(1);
    b.dispose();
    b.push(2);
    b.flushNow();
    clock.frame();
    clock.timersDue();
    expect(batches).toEqual([]);
    expect(clock.frames.size + clock.timers.size).toBe(0);
  });

  it.each([
    ['the page is hidden', true, true],
    ['animation frames are unavailable', false, false],
  ])('flushes on the short timer when %s', (_label, withFrames, hidden) => {
    const { clock, batches, b } = setup(withFrames as boolean);
    clock.hidden = hidden as boolean;
    b.push(1);
    b.push(2);
    expect(clock.frames.size).toBe(0);
    expect([...clock.timers.values()].map((t) => t.ms)).toEqual([FRAME_FALLBACK_MS]);
    clock.timersDue();
    expect(batches).toEqual([[1, 2]]);
  });

  it('still flushes when the page is hidden after a frame was requested', () => {
    const { clock, batches, b } = setup();
    b.push(1);
    clock.hidden = true; // the requested frame never comes
    expect([...clock.timers.values()].map((t) => t.ms)).toEqual([HIDDEN_SAFETY_MS]);
    clock.timersDue();
    expect(batches).toEqual([[1]]);
    expect(clock.frames.size).toBe(0);
    b.push(2); // still hidden: straight to the short timer
    expect([...clock.timers.values()].map((t) => t.ms)).toEqual([FRAME_FALLBACK_MS]);
  });

  it('keeps working after the flush callback throws', () => {
    const clock = new FakeClock();
    const seen: number[][] = [];
    let fail = true;
    const b = createFrameBatcher<number>((batch) => {
      seen.push(batch);
      if (fail) throw new Error('boom');
    }, clock.env());
    b.push(1);
    expect(() => clock.frame()).toThrow('boom');
    fail = false;
    b.push(2);
    expect(clock.frames.size).toBe(1);
    clock.frame();
    expect(seen).toEqual([[1], [2]]);
  });
});

import { describe, expect, it } from 'vitest';
import { canImport, runImport } from '../../../src/components/dialogs/importModel';

describe('import', () => {
  it.each([
    ['', false, false],
    [' \n\t ', false, false],
    ['curl http://127.0.0.1/', false, true],
    ['curl http://127.0.0.1/', true, false],
  ])('text %j, busy %j → buttons on: %j', (text, busy, on) => {
    expect(canImport(text, busy)).toBe(on);
  });

  it.each([
    ['a successful import closes, then ends busy', async () => true, ['busy', 'close', 'idle'], true],
    ['a failed import stays open', async () => false, ['busy', 'idle'], false],
    ['a thrown failure stays open', async () => Promise.reject(new Error('x')), ['busy', 'idle'], false],
  ])('%s', async (_what, action, steps, result) => {
    const seen: string[] = [];
    const texts: string[] = [];
    const done = await runImport(
      async (text) => {
        texts.push(text);
        return action();
      },
      'curl -X POST http://127.0.0.1/a',
      { setBusy: (b) => seen.push(b ? 'busy' : 'idle'), close: () => seen.push('close') },
    );
    expect(done).toBe(result);
    expect(seen).toEqual(steps);
    expect(texts).toEqual(['curl -X POST http://127.0.0.1/a']);
  });
});

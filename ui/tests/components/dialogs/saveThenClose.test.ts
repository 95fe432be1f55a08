import { describe, expect, it } from 'vitest';
import { saveThenClose } from '../../../src/components/dialogs/saveThenClose';

function steps() {
  const seen: string[] = [];
  return { seen, steps: { setSaving: (s: boolean) => seen.push(`saving:${s}`), close: () => seen.push('close') } };
}

describe('saveThenClose', () => {
  it.each<[string, () => Promise<boolean>, string[]]>([
    ['closes after a save that took', async () => true, ['saving:true', 'close']],
    ['stays open and ready after a save that did not', async () => false, ['saving:true', 'saving:false']],
  ])('%s', async (_label, save, expected) => {
    const { seen, steps: s } = steps();
    await saveThenClose(save, s);
    expect(seen).toEqual(expected);
  });

  it('is ready again after a save that threw, and passes the failure on', async () => {
    const { seen, steps: s } = steps();
    await expect(saveThenClose(() => Promise.reject(new Error('disk full')), s)).rejects.toThrow('disk full');
    expect(seen).toEqual(['saving:true', 'saving:false']);
  });
});

import { describe, expect, it } from 'vitest';
import { createFileOps } from '../../src/bridge/files';
import { FakeBridge } from '../support/fakeBridge';

function setup(shell: boolean, dialog: Record<string, unknown>) {
  const fake = new FakeBridge({
    'dialog:open': () => dialog.open,
    'dialog:save': () => dialog.save,
    save_exported_spec: (a) => `written:${a.filePath}`,
  });
  const downloads: Array<[string, string]> = [];
  const ops = createFileOps(fake.api, () => shell, (n, c) => downloads.push([n, c]));
  return { fake, ops, downloads };
}

describe('folder choice', () => {
  it.each([
    ['one path', '/home/u/ws', '/home/u/ws'],
    ['cancelled', null, null],
    ['a list of paths', ['/a', '/b'], null],
  ])('answers the folder only for one text: %s', async (_label, answer, want) => {
    const { fake, ops } = setup(true, { open: answer });
    await expect(ops.chooseFolder()).resolves.toEqual(want);
    expect(fake.calls).toEqual([{ cmd: 'dialog:open', args: { directory: true, multiple: false } }]);
  });

  it('answers nothing without the shell', async () => {
    const { fake, ops } = setup(false, { open: '/x' });
    await expect(ops.chooseFolder()).resolves.toBeNull();
    expect(fake.calls).toEqual([]);
  });
});

describe('saveTextFile', () => {
  it('saves through the core at the chosen path', async () => {
    const { fake, ops } = setup(true, { save: '/tmp/report.md' });
    await expect(ops.saveTextFile('report.md', '# hi')).resolves.toBe('written:/tmp/report.md');
    expect(fake.calls).toEqual([
      { cmd: 'dialog:save', args: { defaultPath: 'report.md' } },
      { cmd: 'save_exported_spec', args: { filePath: '/tmp/report.md', content: '# hi' } },
    ]);
  });

  it('calls no command when the dialog is cancelled', async () => {
    const { fake, ops } = setup(true, { save: null });
    await expect(ops.saveTextFile('report.md', 'x')).resolves.toBeNull();
    expect(fake.commandNames()).toEqual(['dialog:save']);
  });

  it('offers a download without the shell', async () => {
    const { fake, ops, downloads } = setup(false, {});
    await expect(ops.saveTextFile('junit.xml', '<x/>')).resolves.toBe('junit.xml');
    expect(downloads).toEqual([['junit.xml', '<x/>']]);
    expect(fake.calls).toEqual([]);
  });
});

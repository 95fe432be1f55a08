import { describe, expect, it } from 'vitest';
import { formatDuration, formatSize, methodTone, statusTone, toneChipClass, type Tone } from '../../src/model/format';

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.00 MB'],
    [20971520, '20.00 MB'],
    [1610612736, '1536.00 MB'],
    [Number.NaN, '0 B'],
  ])('%d bytes is %j', (n, text) => {
    expect(formatSize(n)).toBe(text);
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0 ms'],
    [12, '12 ms'],
    [12.5, '12.5 ms'],
    [12.345, '12.35 ms'],
    [12.3, '12.3 ms'],
    [999.99, '999.99 ms'],
    [1000, '1.00 s'],
    [1234, '1.23 s'],
    [61000, '61.00 s'],
  ])('%d ms is %j', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe('tones', () => {
  it.each([
    [200, 'green'],
    [299, 'green'],
    [301, 'blue'],
    [399, 'blue'],
    [404, 'amber'],
    [499, 'amber'],
    [101, 'red'],
    [500, 'red'],
    [0, 'red'],
    [null, 'red'],
    [undefined, 'red'],
  ] as const)('status %j is %s', (status, tone) => {
    expect(statusTone(status)).toBe(tone);
  });

  it.each([
    ['GET', 'green'],
    ['get', 'green'],
    ['POST', 'indigo'],
    ['PUT', 'amber'],
    ['patch', 'amber'],
    ['DELETE', 'red'],
    ['HEAD', 'blue'],
    ['OPTIONS', 'blue'],
    ['', 'blue'],
  ] as const)('method %j is %s', (method, tone) => {
    expect(methodTone(method)).toBe(tone);
  });

  const palette: Record<Tone, string> = { green: 'emerald', blue: 'sky', amber: 'amber', red: 'rose', indigo: 'indigo' };
  it.each(Object.entries(palette))('a %s chip uses the %s tokens with a border, ground and text', (tone, colour) => {
    const classes = toneChipClass(tone as Tone).split(/\s+/);
    expect(classes).toContain(`border-${colour}-500/40`);
    expect(classes.some((c) => c.startsWith(`bg-${colour}-`))).toBe(true);
    expect(classes.some((c) => new RegExp(`^text-${colour}-(300|400)$`).test(c))).toBe(true);
    expect(classes).toContain('border');
    for (const other of Object.values(palette)) {
      if (other !== colour) expect(classes.some((c) => c.includes(`-${other}-`))).toBe(false);
    }
  });
});

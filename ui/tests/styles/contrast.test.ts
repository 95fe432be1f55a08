import { describe, expect, it } from 'vitest';

// The style sheet's text as it is on disk. The suite runs in node, whose file
// reader is loaded by name: the page's type set has no node types, and the
// test runner hands style sheets to a test as empty modules.
const fsModule = ['node', 'fs'].join(':');
const { readFileSync } = await import(/* @vite-ignore */ fsModule);
const css: string = readFileSync(new URL('../../src/styles.css', import.meta.url), 'utf8');

// The theme tokens as the style sheet defines them: the base palette of the
// @theme block (the dark theme) and the light and eyecare blocks over it.

function block(opening: string): Record<string, string> {
  const at = css.indexOf(opening);
  if (at < 0) throw new Error(`no block ${opening}`);
  const body = css.slice(css.indexOf('{', at) + 1, css.indexOf('}', at));
  const out: Record<string, string> = {};
  for (const m of body.matchAll(/--color-([a-z]+-\d+):\s*([^;]+);/g)) out[m[1]] = m[2].trim();
  return out;
}

const base = block('@theme {');
const themes: Record<string, Record<string, string>> = {
  light: { ...base, ...block('[data-theme="light"] {') },
  eyecare: { ...base, ...block('[data-theme="eyecare"] {') },
  dark: base,
};

const toLinear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);

/** Linear sRGB of a "#rgb", "#rrggbb" or "oklch(L% C H)" colour, clipped to the gamut. */
function linearRgb(value: string): [number, number, number] {
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value);
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join('') : hex[1];
    return [0, 2, 4].map((i) => toLinear(parseInt(h.slice(i, i + 2), 16) / 255)) as [number, number, number];
  }
  const ok = /^oklch\(\s*([\d.]+)%\s+([\d.]+)\s+([\d.]+)\s*\)$/.exec(value);
  if (!ok) throw new Error(`cannot read the colour ${value}`);
  const L = Number(ok[1]) / 100;
  const C = Number(ok[2]);
  const h = (Number(ok[3]) * Math.PI) / 180;
  const a = C * Math.cos(h);
  const b = C * Math.sin(h);
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const clip = (x: number) => Math.min(1, Math.max(0, x));
  return [
    clip(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
    clip(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
    clip(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s),
  ];
}

function luminance(value: string): number {
  const [r, g, b] = linearRgb(value);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The tokens the views write text in, and the surfaces that text sits on:
// the page and the panels, and a tone's own tint for its chips.
const TEXT = ['slate-500', 'slate-400', 'slate-300', 'slate-200', 'slate-100'];
const TONE_TEXT = ['indigo-200', 'indigo-300', 'indigo-400', 'emerald-300', 'emerald-400', 'amber-300', 'amber-400', 'rose-300', 'rose-400', 'sky-400'];
const SURFACES = ['slate-950', 'slate-900'];

const pairs = Object.keys(themes).flatMap((theme) =>
  [...TEXT, ...TONE_TEXT].flatMap((text) => {
    const tint = `${text.split('-')[0]}-950`;
    const on = SURFACES.concat(tint in themes[theme] && !text.startsWith('slate') ? [tint] : []);
    return on.map((surface) => [theme, text, surface] as const);
  }),
);

describe('theme contrast', () => {
  it('reads every colour of the style sheet', () => {
    for (const tokens of Object.values(themes)) for (const v of Object.values(tokens)) expect(luminance(v)).toBeGreaterThanOrEqual(0);
  });

  it.each([
    ['#ffffff', '#000000', 21],
    ['#777777', '#ffffff', 4.48],
    ['oklch(100% 0 0)', 'oklch(0% 0 0)', 21],
  ])('%s on %s is %f:1', (a, b, ratio) => {
    expect(contrast(a, b)).toBeCloseTo(ratio, 1);
  });

  it.each(pairs)('%s: %s on %s keeps 4.5:1', (theme, text, surface) => {
    const tokens = themes[theme];
    expect(contrast(tokens[text], tokens[surface])).toBeGreaterThanOrEqual(4.5);
  });
});

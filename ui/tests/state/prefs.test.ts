import { describe, expect, it } from 'vitest';
import {
  applyLocale,
  applyTheme,
  LOCALE_KEY,
  nextTheme,
  otherLocale,
  readLocale,
  readPrefs,
  readTheme,
  THEME_KEY,
  type Theme,
} from '../../src/prefs';

class MemoryStorage {
  data = new Map<string, string>();
  constructor(init: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(init)) this.data.set(k, v);
  }
  getItem(k: string) {
    return this.data.has(k) ? this.data.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
}

const broken = {
  getItem(): string | null {
    throw new Error('SecurityError');
  },
  setItem(): void {
    throw new Error('QuotaExceededError');
  },
};

class FakeRoot {
  attrs: Record<string, string> = {};
  setAttribute(k: string, v: string) {
    this.attrs[k] = v;
  }
}

describe('reading the preferences', () => {
  it.each([
    ['light', 'light'],
    ['eyecare', 'eyecare'],
    ['dark', 'dark'],
    ['blue', 'light'],
    ['Dark', 'light'],
    ['', 'light'],
  ])('stored theme %j gives %s', (stored, want) => {
    expect(readTheme(new MemoryStorage({ [THEME_KEY]: stored }))).toBe(want);
  });

  it.each([
    ['zh-CN', 'zh-CN'],
    ['en', 'en'],
    ['fr', 'zh-CN'],
    ['EN', 'zh-CN'],
  ])('stored locale %j gives %s', (stored, want) => {
    expect(readLocale(new MemoryStorage({ [LOCALE_KEY]: stored }))).toBe(want);
  });

  it.each([
    ['missing keys', new MemoryStorage()],
    ['an unreadable storage', broken],
    ['no storage at all', null],
  ])('falls back to light and Chinese with %s', (_label, storage) => {
    expect(readPrefs(storage)).toEqual({ theme: 'light', locale: 'zh-CN' });
  });
});

describe('applying the preferences', () => {
  it('sets the root attributes and stores the values', () => {
    const root = new FakeRoot();
    const storage = new MemoryStorage();
    applyTheme('eyecare', root, storage);
    applyLocale('en', root, storage);
    expect(root.attrs).toEqual({ 'data-theme': 'eyecare', lang: 'en' });
    expect(storage.data.get(THEME_KEY)).toBe('eyecare');
    expect(storage.data.get(LOCALE_KEY)).toBe('en');
    expect(readPrefs(storage)).toEqual({ theme: 'eyecare', locale: 'en' });
  });

  it('still applies to the page when storing fails', () => {
    const root = new FakeRoot();
    expect(() => applyTheme('dark', root, broken)).not.toThrow();
    expect(() => applyLocale('en', root, broken)).not.toThrow();
    expect(root.attrs).toEqual({ 'data-theme': 'dark', lang: 'en' });
  });

  it('cycles light, eyecare, dark and back', () => {
    const seen: Theme[] = [];
    let t: Theme = 'light';
    for (let i = 0; i < 3; i++) seen.push((t = nextTheme(t)));
    expect(seen).toEqual(['eyecare', 'dark', 'light']);
    expect(nextTheme(nextTheme(nextTheme('dark')))).toBe('dark');
    expect(otherLocale(otherLocale('en'))).toBe('en');
    expect(otherLocale('zh-CN')).toBe('en');
  });
});

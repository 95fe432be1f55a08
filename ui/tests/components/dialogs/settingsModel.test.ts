import { describe, expect, it } from 'vitest';
import {
  aboutLine,
  excludeHostsText,
  parseExcludeHosts,
  settingsDraft,
  settingsToSave,
  timeoutFromField,
} from '../../../src/components/dialogs/settingsModel';
import { defaultProxyExcludeHosts, defaultSettings } from '../../../src/model/defaults';
import type { AppSettings } from '../../../src/model/types';

describe('parseExcludeHosts', () => {
  it.each([
    ['', []],
    ['  \n\r\n , ,', []],
    ['api.example.com', ['api.example.com']],
    // A host, a comma, the same host in upper case, two line feeds, "*.local", a trailing comma.
    ['api.example.com,API.EXAMPLE.COM\n\n*.local,', ['api.example.com', '*.local']],
    ['  a.test  \r\nb.test\r\n', ['a.test', 'b.test']],
    ['Mixed.Case.test\nmixed.case.TEST', ['Mixed.Case.test']],
    ['c.test,b.test\na.test', ['c.test', 'b.test', 'a.test']],
    // Only CR, LF and commas separate: a space inside a piece stays.
    ['a b.test;c.test', ['a b.test;c.test']],
    ['\t*.local\t', ['*.local']],
  ])('%j gives %j', (text, hosts) => {
    expect(parseExcludeHosts(text)).toEqual(hosts);
  });

  it('reads back what the field shows', () => {
    const hosts = ['*.harbinet.dev', '*.local', 'intranet'];
    expect(parseExcludeHosts(excludeHostsText(hosts))).toEqual(hosts);
    expect(excludeHostsText(hosts)).toBe('*.harbinet.dev\n*.local\nintranet');
  });
});

describe('timeoutFromField', () => {
  it.each([
    ['', 15000],
    ['   ', 15000],
    ['0', 15000],
    ['abc', 15000],
    ['100', 100],
    ['30000', 30000],
    ['999999', 999999],
  ])('the field %j stores %d (nothing clamped)', (text, ms) => {
    expect(timeoutFromField(text)).toBe(ms);
  });
});

describe('settingsDraft and settingsToSave', () => {
  const settings: AppSettings = {
    theme: 'dark',
    locale: 'en',
    workspacePath: '/home/me/ws',
    defaultTimeoutMs: 20000,
    followRedirects: false,
    proxyPort: 8123,
    mockPort: 9123,
    proxyExcludeHosts: ['one.test'],
  };

  it('is a deep copy that carries every field back as it was', () => {
    const draft = settingsDraft(settings);
    draft.proxyExcludeHosts.push('two.test');
    expect(settings.proxyExcludeHosts).toEqual(['one.test']);
    const saved = settingsToSave(settingsDraft(settings), 'x.test\nX.TEST\n,y.test');
    expect(saved).toEqual({ ...settings, proxyExcludeHosts: ['x.test', 'y.test'] });
  });

  it('starts from the default hosts when the record has none, and keeps an empty list empty', () => {
    const without = { ...settings } as Partial<AppSettings>;
    delete without.proxyExcludeHosts;
    expect(settingsDraft(without as AppSettings).proxyExcludeHosts).toEqual(defaultProxyExcludeHosts());
    expect(settingsDraft({ ...settings, proxyExcludeHosts: [] }).proxyExcludeHosts).toEqual([]);
    expect(settingsToSave(settingsDraft(defaultSettings()), '').proxyExcludeHosts).toEqual([]);
  });
});

describe('aboutLine', () => {
  it.each([
    [null, 'Harbinet v0.2.1 (dev.harbinet.app)'],
    [{ name: 'Harbinet', version: '0.3.0', identifier: 'org.example.hb', workspacePath: '/w' }, 'Harbinet v0.3.0 (org.example.hb)'],
  ])('%j', (info, line) => {
    expect(aboutLine(info)).toBe(line);
  });
});

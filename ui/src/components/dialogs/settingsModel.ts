// The settings dialog's draft and its rules: the exclude-hosts text, the
// time-out field and the about box's lines.
import type { AppInfo, AppSettings } from '../../model/types';
import {
  APP_IDENTIFIER,
  DEFAULT_TIMEOUT_MS,
  PRODUCT_NAME,
  PRODUCT_VERSION,
  defaultProxyExcludeHosts,
} from '../../model/defaults';
import { numberOr } from '../../model/numberField';

/** The exclude-hosts field's placeholder: the two default hosts, one per line. */
export const EXCLUDE_HOSTS_PLACEHOLDER = defaultProxyExcludeHosts().join('\n');

/** The about box's second line. */
export const ABOUT_TAGLINE = 'Native C++20 core · OpenSSL TLS · Local-First Git YAML';

/**
 * The hosts of the exclude-hosts text: pieces between runs of CR, LF and
 * commas, trimmed, empty ones dropped; a host that repeats (compared in
 * lower case) keeps its first spelling and place.
 */
export function parseExcludeHosts(text: string): string[] {
  const seen = new Set<string>();
  const hosts: string[] = [];
  for (const piece of text.split(/[\r\n,]+/)) {
    const host = piece.trim();
    if (host === '') continue;
    const folded = host.toLowerCase();
    if (seen.has(folded)) continue;
    seen.add(folded);
    hosts.push(host);
  }
  return hosts;
}

/** The hosts as the field shows them, one per line. */
export function excludeHostsText(hosts: readonly string[]): string {
  return hosts.join('\n');
}

/**
 * The dialog's private copy of the settings. A record without an exclude
 * list (an older settings file) starts from the default list.
 */
export function settingsDraft(settings: AppSettings): AppSettings {
  const draft = structuredClone(settings);
  if (!Array.isArray(draft.proxyExcludeHosts)) draft.proxyExcludeHosts = defaultProxyExcludeHosts();
  return draft;
}

/**
 * The time-out the field stands for: the number typed, or the default when
 * the field is empty, zero or not a number. Nothing is clamped here; the
 * core clamps time-outs when it sends.
 */
export function timeoutFromField(text: string): number {
  return numberOr(text, DEFAULT_TIMEOUT_MS);
}

/** What "Save Changes" sends: the draft with the hosts of the text. */
export function settingsToSave(draft: AppSettings, hostsText: string): AppSettings {
  return { ...draft, proxyExcludeHosts: parseExcludeHosts(hostsText) };
}

/** The about box's first line: "Harbinet v0.2.1 (dev.harbinet.app)". */
export function aboutLine(info: AppInfo | null): string {
  const name = info?.name ?? PRODUCT_NAME;
  const version = info?.version ?? PRODUCT_VERSION;
  const identifier = info?.identifier ?? APP_IDENTIFIER;
  return `${name} v${version} (${identifier})`;
}

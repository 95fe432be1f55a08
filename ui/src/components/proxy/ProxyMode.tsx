import type { Dictionary, Locale } from '../../i18n';
import type { ProxyEntry, ProxyStatus } from '../../model/types';

export interface ProxyModeProps {
  t: Dictionary;
  locale: Locale;
  proxyStat: ProxyStatus;
  proxyEntries: ProxyEntry[];
  setProxyStat: (stat: ProxyStatus) => void;
  setProxyEntries: (entries: ProxyEntry[]) => void;
  replayProxyEntry: (entry: ProxyEntry) => void;
  notify: (text: string) => void;
}

export function ProxyMode(_props: ProxyModeProps) {
  return <section data-mode="proxy" className="h-full" />;
}

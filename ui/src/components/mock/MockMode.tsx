import type { Dictionary, Locale } from '../../i18n';
import type { MockStatus } from '../../model/types';

export interface MockModeProps {
  t: Dictionary;
  locale: Locale;
  mockStat: MockStatus;
  setMockStat: (stat: MockStatus) => void;
  notify: (text: string) => void;
}

export function MockMode(_props: MockModeProps) {
  return <section data-mode="mock" className="h-full" />;
}

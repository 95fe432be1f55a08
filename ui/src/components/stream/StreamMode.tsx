import type { Dictionary, Locale } from '../../i18n';
import type { EnvVariable } from '../../model/types';

export interface StreamModeProps {
  t: Dictionary;
  locale: Locale;
  activeEnvVars: EnvVariable[];
  notify: (text: string) => void;
}

export function StreamMode(_props: StreamModeProps) {
  return <section data-mode="stream" className="h-full" />;
}

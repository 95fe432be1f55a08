import type { Dictionary, Locale } from '../../i18n';
import type { EnvVariable, HttpRequestSpec } from '../../model/types';

export interface BenchmarkModeProps {
  t: Dictionary;
  locale: Locale;
  activeRequest: HttpRequestSpec;
  activeEnvVars: EnvVariable[];
  notify: (text: string) => void;
}

export function BenchmarkMode(_props: BenchmarkModeProps) {
  return <section data-mode="benchmark" className="h-full" />;
}

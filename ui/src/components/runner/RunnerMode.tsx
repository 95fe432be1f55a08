import type { Dictionary, Locale } from '../../i18n';
import type { CollectionFile, EnvVariable } from '../../model/types';

export interface RunnerModeProps {
  t: Dictionary;
  locale: Locale;
  collections: CollectionFile[];
  activeCollectionId: string;
  activeEnvVars: EnvVariable[];
  refreshEnvironments: () => Promise<void>;
  notify: (text: string) => void;
}

export function RunnerMode(_props: RunnerModeProps) {
  return <section data-mode="runner" className="h-full" />;
}

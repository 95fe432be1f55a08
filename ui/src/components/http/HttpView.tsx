import type { Dictionary, Locale } from '../../i18n';
import type { WorkbenchView } from '../../state/useWorkbench';
import type { EnvVariable, HttpRequestSpec } from '../../model/types';

export interface HttpViewProps {
  t: Dictionary;
  locale: Locale;
  view: WorkbenchView;
  /** Opens the code generator with the draft and the active profile's variables. */
  onOpenCode: (request: HttpRequestSpec, variables: EnvVariable[]) => void;
}

/** The "http" mode: the request editor beside the response viewer. */
export function HttpView(_props: HttpViewProps) {
  return <section data-mode="http" className="h-full" />;
}

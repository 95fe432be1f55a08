import { useState } from 'react';
import { Play, Square } from 'lucide-react';
import { FallbackNumberField } from './FallbackNumberField';
import { OnOffButton } from './OnOffButton';
import { StatusChip } from './StatusChip';
import { input, label } from './styles';
import { checkFields, portRule, type NumberFieldTexts } from '../../model/numberField';

export interface ServerControlsProps {
  /** Names the hooks: `<name>-port`, `<name>-toggle`, `<name>-status`. */
  name: string;
  title: string;
  portLabel: string;
  port: number;
  /** What a cleared or invalid port field stands for. */
  defaultPort: number;
  onPort: (port: number) => void;
  running: boolean;
  /** Starts or stops the server; the button spins until it settles. */
  onToggle: () => Promise<void>;
  startLabel: string;
  stopLabel: string;
  /** The badge's text. */
  status: string;
  /** The texts of a refused port, and where the refusal is shown. */
  texts: NumberFieldTexts;
  onRefuse: (message: string) => void;
}

/** A local server's title, port field (locked while it runs), start/stop button and status badge. */
export function ServerControls(props: ServerControlsProps) {
  const { name, running } = props;
  const [busy, setBusy] = useState(false);
  const rule = portRule(props.defaultPort);
  const toggle = async () => {
    if (!running) {
      // A port the core cannot take never leaves the page.
      const checked = checkFields([{ label: props.portLabel, value: props.port, rule }], props.texts);
      if (!checked.ok) {
        props.onRefuse(checked.message);
        return;
      }
    }
    setBusy(true);
    try {
      await props.onToggle();
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex flex-wrap items-center gap-3">
      <h2 className="text-sm font-semibold text-slate-100">{props.title}</h2>
      <label className="flex items-center gap-2">
        <span className={label}>{props.portLabel}</span>
        <FallbackNumberField
          data-testid={`${name}-port`}
          aria-label={props.portLabel}
          min={1024}
          max={65535}
          value={props.port}
          fallback={props.defaultPort}
          rule={rule}
          onValue={props.onPort}
          disabled={running}
          className={input + ' w-24 font-mono disabled:opacity-60'}
        />
      </label>
      <OnOffButton
        on={running}
        busy={busy}
        onClick={() => void toggle()}
        testId={`${name}-toggle`}
        onIcon={Square}
        offIcon={Play}
        onLabel={props.stopLabel}
        offLabel={props.startLabel}
        className="w-32"
      />
      <StatusChip on={running} data-testid={`${name}-status`} data-running={running}>
        {props.status}
      </StatusChip>
    </div>
  );
}

import { memo, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactElement } from 'react';
import {
  ArrowDownLeft,
  ArrowUpRight,
  ChevronDown,
  ChevronRight,
  Eraser,
  Info,
  Plug,
  Send,
  Unplug,
} from 'lucide-react';
import type { Dictionary, Locale } from '../../i18n';
import type { EnvVariable, StreamFrame } from '../../model/types';
import { commands } from '../../bridge/commands';
import { toneChipClass } from '../../model/format';
import { KeyValueEditor } from '../common/KeyValueEditor';
import { LiveLogList } from '../common/LiveLogList';
import { OnOffButton } from '../common/OnOffButton';
import { GREY_CHIP, StatusChip } from '../common/StatusChip';
import { btn, btnPrimary, card, input, select, tabButton, textarea } from '../common/styles';
import { useCalm } from '../common/useCalm';
import { createStreamSession, type SseMethod, type StreamSession, type StreamState } from './streamSession';

export interface StreamModeProps {
  t: Dictionary;
  locale: Locale;
  activeEnvVars: EnvVariable[];
  notify: (text: string) => void;
}

const ROW_HEIGHT = 52;

/** The "stream" mode: one WebSocket session or SSE subscription and its live frame log. */
export function StreamMode({ t, locale, activeEnvVars, notify }: StreamModeProps) {
  const notifyRef = useRef(notify);
  notifyRef.current = notify;
  const [session] = useState<StreamSession>(() =>
    createStreamSession({ api: commands, notify: (text) => notifyRef.current(text) }),
  );
  useEffect(() => session.attach(), [session]);
  const s = useSyncExternalStore(session.subscribe, session.getState);

  // The controls change only with what the user does; the log, at every
  // batch under load.
  const calm = useCalm(s, (v) => v, FRAMES_FIELD);

  return (
    <section data-mode="stream" className="flex h-full min-h-0 flex-col gap-3 overflow-hidden p-4">
      <StreamControls t={t} s={calm} session={session} activeEnvVars={activeEnvVars} />

      <div className={card + ' flex min-h-0 flex-1 flex-col overflow-hidden'}>
        <div className="flex h-10 shrink-0 items-center justify-between border-b border-slate-800 px-3">
          <span className="font-mono text-[11px] text-slate-500" data-testid="stream-count">
            {s.frames.length > 0 ? `${s.frames.length} frames` : ''}
          </span>
          <button type="button" data-testid="stream-clear" onClick={session.clearFrames} className={btn + ' h-7'}>
            <Eraser size={14} aria-hidden />
            {t.clearFrames}
          </button>
        </div>
        <FrameLog frames={s.frames} locale={locale} />
      </div>
    </section>
  );
}

const FRAMES_FIELD = ['frames'] as const;

interface StreamControlsProps {
  t: Dictionary;
  s: StreamState;
  session: StreamSession;
  activeEnvVars: EnvVariable[];
}

/** The protocol tabs, the URL, headers and connect button, and the message to send. */
const StreamControls = memo(function StreamControls({ t, s, session, activeEnvVars }: StreamControlsProps) {
  const connected = s.sessionId !== null;
  const locked = connected || s.connecting;
  const ws = s.protocol === 'ws';

  return (
    <div className={card + ' flex shrink-0 flex-col gap-3 p-3'}>
      <div className="flex items-center gap-1 border-b border-slate-800">
        <button
          type="button"
          data-testid="stream-tab-ws"
          aria-pressed={ws}
          disabled={locked && !ws}
          onClick={() => session.setProtocol('ws')}
          className={tabButton(ws) + ' disabled:cursor-not-allowed disabled:opacity-50'}
        >
          {t.wsTab}
        </button>
        <button
          type="button"
          data-testid="stream-tab-sse"
          aria-pressed={!ws}
          disabled={locked && ws}
          onClick={() => session.setProtocol('sse')}
          className={tabButton(!ws) + ' disabled:cursor-not-allowed disabled:opacity-50'}
        >
          {t.sseTab}
        </button>
        <StatusChip on={connected} data-testid="stream-status" data-connected={connected} className="mb-1 ml-auto">
          {connected ? t.connected : t.disconnected}
        </StatusChip>
      </div>

      <div className="flex items-center gap-2">
        {!ws && (
          <select
            data-testid="stream-method"
            aria-label="Method"
            value={s.sseMethod}
            disabled={connected}
            onChange={(e) => session.setSseMethod(e.target.value as SseMethod)}
            className={select + ' w-24 shrink-0 font-mono disabled:opacity-60'}
          >
            <option value="GET">GET</option>
            <option value="POST">POST</option>
          </select>
        )}
        <input
          data-testid="stream-url"
          aria-label="URL"
          value={s.url}
          spellCheck={false}
          disabled={connected}
          onChange={(e) => session.setUrl(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !locked) void session.connect(activeEnvVars);
          }}
          className={input + ' min-w-0 flex-1 font-mono disabled:opacity-60'}
        />
        <button
          type="button"
          data-testid="stream-headers-toggle"
          aria-expanded={s.headersOpen}
          onClick={session.toggleHeaders}
          className={btn + ' shrink-0'}
        >
          {s.headersOpen ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
          {`${t.tabHeaders} (${s.headers.length})`}
        </button>
        <OnOffButton
          on={connected}
          busy={s.connecting}
          onClick={() => void session.toggle(activeEnvVars)}
          testId="stream-connect"
          onIcon={Unplug}
          offIcon={Plug}
          onLabel={t.disconnect}
          offLabel={t.connect}
          className="w-32 shrink-0"
        />
      </div>

      {s.headersOpen && (
        <div className="flex flex-col gap-2 rounded-md border border-slate-800 bg-slate-950/60 p-2" data-testid="stream-headers">
          <KeyValueEditor
            items={s.headers}
            onChange={session.setHeaders}
            keyPlaceholder="Header"
            valuePlaceholder={t.valueLabel}
            addLabel={t.addRow}
            testId="stream-header"
          />
          {!ws && s.sseMethod === 'POST' && (
            <textarea
              data-testid="stream-body"
              aria-label={t.tabBody}
              rows={3}
              value={s.sseBody}
              spellCheck={false}
              placeholder='{"model":"gpt","stream":true}'
              onChange={(e) => session.setSseBody(e.target.value)}
              className={textarea + ' w-full resize-y'}
            />
          )}
        </div>
      )}

      {ws && (
        <div className="flex items-center gap-2">
          <input
            data-testid="stream-message"
            aria-label={t.sendMessage}
            value={s.message}
            spellCheck={false}
            placeholder={t.framePlaceholder}
            onChange={(e) => session.setMessage(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void session.send();
              }
            }}
            className={input + ' min-w-0 flex-1 font-mono'}
          />
          <button
            type="button"
            data-testid="stream-send"
            disabled={!connected}
            onClick={() => void session.send()}
            className={btnPrimary + ' w-32 shrink-0'}
          >
            <Send size={14} aria-hidden />
            {t.sendMessage}
          </button>
        </div>
      )}
    </div>
  );
});

function FrameLog({ frames, locale }: { frames: readonly StreamFrame[]; locale: Locale }) {
  const timeFormat = useMemo(
    () =>
      new Intl.DateTimeFormat(locale, {
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
        fractionalSecondDigits: 3,
        hour12: false,
      }),
    [locale],
  );
  return (
    <LiveLogList
      items={frames}
      rowHeight={ROW_HEIGHT}
      overscan={10}
      testId="stream-log"
      emptyTestId="stream-empty"
      emptyText="0 frames"
      renderRow={(frame, index, start) => <FrameRow frame={frame} index={index} start={start} timeFormat={timeFormat} />}
    />
  );
}

// Each row's icon is one element made once: a row that shows another frame
// at every batch does not build its icon again.
const DIRECTION_STYLE: Record<StreamFrame['direction'], { chip: string; icon: ReactElement }> = {
  sys: { chip: GREY_CHIP, icon: <Info size={11} aria-hidden /> },
  out: { chip: toneChipClass('indigo'), icon: <ArrowUpRight size={11} aria-hidden /> },
  in: { chip: toneChipClass('green'), icon: <ArrowDownLeft size={11} aria-hidden /> },
};

interface FrameRowProps {
  frame: StreamFrame;
  index: number;
  start: number;
  timeFormat: Intl.DateTimeFormat;
}

const FrameRow = memo(function FrameRow({ frame, index, start, timeFormat }: FrameRowProps) {
  const style = DIRECTION_STYLE[frame.direction] ?? DIRECTION_STYLE.sys;
  return (
    <div
      data-testid="stream-frame"
      data-index={index}
      data-direction={frame.direction}
      data-event={frame.eventType}
      className="absolute left-0 top-0 flex w-full flex-col justify-center gap-1 border-b border-slate-800/70 px-3 [contain:strict]"
      style={{ height: ROW_HEIGHT, transform: `translateY(${start}px)` }}
    >
      <div className="flex items-center gap-2">
        <span className={style.chip + ' gap-1 font-mono'}>
          {style.icon}
          {frame.eventType}
        </span>
        <span className="ml-auto shrink-0 font-mono text-[10px] text-slate-500">{formatTime(timeFormat, frame.timestampMs)}</span>
      </div>
      <div className="truncate font-mono text-xs text-slate-300" data-testid="stream-payload" title={clip(frame.payload, 4000)}>
        {clip(frame.payload, PAYLOAD_LINE_CHARS)}
      </div>
    </div>
  );
});

/** A row shows one line: a long payload (up to 2 MiB) is cut well past the row's width. */
const PAYLOAD_LINE_CHARS = 1000;

function clip(text: string, max: number): string {
  return text.length > max ? text.slice(0, max) + '…' : text;
}

function formatTime(format: Intl.DateTimeFormat, ms: number): string {
  try {
    return format.format(new Date(ms));
  } catch {
    return '';
  }
}

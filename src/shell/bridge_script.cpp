#include "src/shell/bridge_script.h"

#include "src/shell/answer_store.h"
#include "src/shell/config.h"

namespace harbinet::shell {

namespace {

// Both marks must match the text inside kScript exactly; if one is not found, bridge_script leaves
// the script as it is and reports nothing.
constexpr std::string_view kTokenMark = "@BRIDGE_TOKEN@";
constexpr std::string_view kAnswerBaseMark = "@ANSWER_BASE@";

constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__HARBINET_IPC__')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.harbinet;
  if (!port) return;
  const post = port.postMessage.bind(port);
  // Taken before any page script runs, like the port.
  const fetchAnswer = window.fetch.bind(window);
  const responseText = Function.prototype.call.bind(Response.prototype.text);
  const token = '@BRIDGE_TOKEN@';
  const answerBase = '@ANSWER_BASE@';
  const channels = new Map();
  const listeners = new Map();
  let nextId = 1;

  const asText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));
  const report = (e) => setTimeout(() => { throw e; }, 0);

  // onHead, when given, hears the record of a long answer before its long
  // texts have been read: each of them stands there as a PendingText.
  function invoke(cmd, args, onHead) {
    let text;
    try {
      text = JSON.stringify({ token, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(asText(e));
    }
    return post(text).then(
      (reply) => {
        const envelope = JSON.parse(reply);
        if (typeof envelope.answer === 'string') return readAnswer(String(cmd), envelope, onHead);
        if (envelope.ok) return envelope.value;
        throw envelope.error;
      },
      (e) => { throw asText(e); });
  }

  // What a long text of an answer's head holds until it has been read:
  // its length in UTF-16 code units.
  class PendingText {
    constructor(length) { this.length = length; Object.freeze(this); }
  }

  // The JSON of an answer, each marker + index in it replaced by what
  // `texts(index)` gives.
  function parseWith(json, marker, texts) {
    return JSON.parse(json, (key, value) =>
      (typeof value === 'string' && value.startsWith(marker) ? texts(Number(value.slice(marker.length))) : value));
  }

  // The fetched text of a ticket: the JSON (unless it came in the ticket
  // as its head), then the long texts that the shell left out of it, each
  // where the JSON holds marker + its index.
  function parseAnswer(ticket, text) {
    const lengths = ticket.lengths;
    if (!Array.isArray(lengths)) return JSON.parse(text);
    const inlineHead = typeof ticket.head === 'string';
    let at = inlineHead ? 0 : lengths[0];
    const json = inlineHead ? ticket.head : text.slice(0, at);
    const texts = [];
    for (let i = 1; i < lengths.length; i++) {
      texts.push(text.slice(at, at + lengths[i]));
      at += lengths[i];
    }
    if (at !== text.length) throw new Error('the answer is ' + text.length + ' long, not ' + at);
    return parseWith(json, ticket.marker, (i) => texts[i]);
  }

  function tellHead(ticket, onHead) {
    if (typeof onHead !== 'function' || !ticket.ok || typeof ticket.head !== 'string') return;
    try {
      const lengths = ticket.lengths;
      onHead(parseWith(ticket.head, ticket.marker, (i) => new PendingText(Number(lengths[i + 1]))));
    } catch (e) {
      report(e);
    }
  }

  // A long answer comes as a ticket: its text is fetched, once, from the
  // shell's own scheme and then read like an inline one. The fetch is on
  // its way before the head is told.
  function readAnswer(cmd, ticket, onHead) {
    const fetched = fetchAnswer(answerBase + ticket.answer, { cache: 'no-store' });
    tellHead(ticket, onHead);
    return fetched
      .then((r) => (r.ok ? responseText(r) : Promise.reject(new Error('HTTP ' + r.status))))
      .then((t) => parseAnswer(ticket, t))
      .catch((e) => { throw 'the answer to ' + cmd + ' could not be read: ' + asText(e); })
      .then((value) => {
        if (ticket.ok) return value;
        throw value;
      });
  }

  // keep: how many of the newest messages the page needs, when it needs
  // only those; the shell may drop older ones that have not reached us yet.
  const asKeep = (keep) => (Number.isSafeInteger(keep) && keep > 0 ? keep : 0);

  class Channel {
    constructor(onmessage, keep) {
      this.id = nextId++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : null;
      this.keep = asKeep(keep);
      channels.set(this.id, this);
    }
    close() { channels.delete(this.id); }
    toJSON() { return this.keep ? { __harbinetChannel: this.id, keep: this.keep } : { __harbinetChannel: this.id }; }
  }

  function dropListener(event, id) {
    const map = listeners.get(event);
    if (!map) return;
    map.delete(id);
    if (map.size === 0) listeners.delete(event);
  }

  function listen(event, handler, keep) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const id = nextId++;
    let map = listeners.get(event);
    if (!map) { map = new Map(); listeners.set(event, map); }
    map.set(id, handler);
    const bound = asKeep(keep);
    return invoke('event:listen', bound ? { event, handler: id, keep: bound } : { event, handler: id }).then(() => {
      let done = false;
      return () => {
        if (done) return Promise.resolve();
        done = true;
        dropListener(event, id);
        return invoke('event:unlisten', { event, eventId: id }).then(() => undefined);
      };
    }, (e) => { dropListener(event, id); throw e; });
  }

  function receive(batch) {
    const items = JSON.parse(batch);
    for (const item of items) {
      try {
        if (Object.prototype.hasOwnProperty.call(item, 'c')) {
          const channel = channels.get(item.c);
          if (channel && channel.onmessage) channel.onmessage(item.m);
        } else if (Object.prototype.hasOwnProperty.call(item, 'e')) {
          const map = listeners.get(item.e);
          if (map) for (const h of Array.from(map.values())) {
            try { h(item.p, item.e); } catch (e) { report(e); }
          }
        }
      } catch (e) {
        report(e);
      }
    }
  }

  Object.defineProperty(window, '__HARBINET_IPC__', {
    value: Object.freeze({ invoke, Channel, listen, receive, PendingText }),
    enumerable: false, configurable: false, writable: false,
  });
})();
)JS";

}  // namespace

// The token lands between single quotes in the script and is not escaped, so it must hold no
// quote, backslash or line break; the hex digits of make_bridge_token meet this. Only the first
// occurrence of each mark is replaced, which is enough because each stands once in kScript.
std::string bridge_script(std::string_view token) {
  std::string out(kScript);
  const std::size_t at = out.find(kTokenMark);
  if (at != std::string::npos) out.replace(at, kTokenMark.size(), token);
  // readAnswer appends the ticket's id straight to this base, so the two constants together must
  // end exactly where the id begins.
  const std::string base = std::string(kOrigin) + std::string(kAnswerPath);
  const std::size_t base_at = out.find(kAnswerBaseMark);
  if (base_at != std::string::npos) out.replace(base_at, kAnswerBaseMark.size(), base);
  return out;
}

}  // namespace harbinet::shell

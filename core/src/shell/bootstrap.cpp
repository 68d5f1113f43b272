/*
 * Builds the JavaScript that gives a page its invoke and listen functions over Qt's web channel.
 * An invoke takes the next id, keeps its promise under that id and sends the arguments as JSON
 * text; the answered signal with the same id settles the promise. Calls made before the channel is
 * up wait in a queue, which is sent in order once the channel object arrives. A listen keeps the
 * handler in the page and also sends event:listen, so the native side knows which names to emit.
 */
#include "shell/bootstrap.h"

#include <QFile>

#include "base/log.h"

namespace ht::shell {
namespace {

// Calls are matched to answers by id; events reach the page's listeners of their name. The
// window's channel object is "ht" (Bridge). Every failure reaches the page as a message string.
constexpr char kBridge[] = R"JS(
(function () {
  "use strict";
  if (window.__htIpc || typeof qt === "undefined" || !qt.webChannelTransport) return;
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  var bridge = null;
  var queued = [];
  function send(call) { bridge.invoke(call[0], call[1], call[2]); }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.ht;
    bridge.answered.connect(function (id, ok, text) {
      var call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      var value;
      try { value = JSON.parse(text); } catch (e) { call.reject(String(e)); return; }
      if (ok) call.resolve(value); else call.reject(value);
    });
    bridge.event.connect(function (name, text) {
      var set = listeners.get(name);
      if (!set) return;
      var payload;
      try { payload = JSON.parse(text); } catch (e) { return; }
      Array.from(set).forEach(function (handler) {
        try { handler(payload); } catch (e) { console.error(e); }
      });
    });
    queued.splice(0).forEach(send);
  });
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      try { text = JSON.stringify(args === undefined ? {} : args); }
      catch (e) { reject(String(e)); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      var call = [id, String(command), text === undefined ? "null" : text];
      if (bridge) send(call); else queued.push(call);
    });
  }
  function listen(event, handler) {
    var name = String(event);
    var set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    var entry = function (payload) { handler(payload); };
    set.add(entry);
    invoke("event:listen", { event: name }).catch(function (message) { console.error(message); });
    return function () {
      if (set.delete(entry)) invoke("event:unlisten", { event: name }).catch(function () {});
    };
  }
  Object.defineProperty(window, "__htIpc", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace

QString bootstrap_script() {
  QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  // On failure the result is empty rather than the bridge alone, because the bridge cannot run
  // without the QWebChannel class.
  if (!channel.open(QIODevice::ReadOnly)) {
    log::error("shell::bridge", "Qt's qwebchannel.js is missing: pages cannot reach the core");
    return {};
  }
  // The order matters: the bridge constructs a QWebChannel as soon as it runs, so the text before
  // it must have defined that class.
  return QString::fromUtf8(channel.readAll()) + QString::fromUtf8(kBridge);
}

}  // namespace ht::shell

// Demo front end of the Tandrel relay: connects to the relay on this computer,
// performs the version handshake and sends openDocument commands. Served by the
// stand-in service, it also lists that service's attachments: "Edit" asks the
// service for a fresh token and opens the attachment through the relay.
(function () {
  "use strict";

  var PORTS = [22112, 22113, 22114];
  var SUBPROTOCOL = "yul-protocol";
  var DEFAULT_RELAY_HOST = "local-editor.tandrel.example";
  var FRONT_END_VERSION = 2;
  var LIST_INTERVAL_MS = 2000;    // how often the attachment list is refreshed
  var ATTEMPT_TIMEOUT_MS = 30000; // long enough for the user to answer a permission prompt
  var PROBE_TIMEOUT_MS = 5000;
  var SLOW_FAILURE_MS = 2000;     // failures slower than this were probably waiting for the user
  var RECONNECT_FIRST_MS = 1000;  // a lost connection is tried again after 1 s, 2 s, 4 s, … 30 s
  var RECONNECT_MAX_MS = 30000;

  // What the user reads when the Document Editor stops answering, the likely cause first.
  var LOST_TEXT = "The connection to the Document Editor was lost: it may not be running on this " +
    "computer, or it is restarting. This page connects again by itself.";
  var NO_AGENT_TEXT = "The Document Editor on this computer did not answer: it may not be running in " +
    "your session. Start Tandrel Document Editor; this page connects again by itself.";

  var query = new URLSearchParams(window.location.search);
  var requestedHost = query.get("relayHost") || DEFAULT_RELAY_HOST;
  var relayHost = /^[A-Za-z0-9.-]+$/.test(requestedHost) ? requestedHost : DEFAULT_RELAY_HOST;

  var socket = null;
  var socketPort = 0;
  var handshakeDone = false;
  var awaitingReply = false;
  var userClosed = false;
  var commandCounter = 0;
  var relayReached = false;       // a connection was open once since the page loaded
  var reconnectDelayMs = RECONNECT_FIRST_MS;
  var reconnectTimer = null;
  var countdownTimer = null;

  var el = function (id) { return document.getElementById(id); };

  // The visible log never shows a token: every authToken member, at any depth, is
  // replaced by "***" (text that is not JSON is masked by pattern).
  function maskSecrets(text) {
    function mask(value) {
      if (Array.isArray(value)) { return value.map(mask); }
      if (value && typeof value === "object") {
        var copy = {};
        Object.keys(value).forEach(function (key) {
          copy[key] = key === "authToken" ? "***" : mask(value[key]);
        });
        return copy;
      }
      return value;
    }
    try {
      return JSON.stringify(mask(JSON.parse(text)));
    } catch (e) {
      return String(text).replace(/"authToken"\s*:\s*"(?:[^"\\]|\\.)*"/g, '"authToken":"***"');
    }
  }

  function log(kind, text) {
    var item = document.createElement("li");
    item.className = kind;
    item.textContent = new Date().toLocaleTimeString() + "  " + kind + ": " + text;
    el("log").appendChild(item);
  }

  function setStatus(state, text, diagnosis) {
    var status = el("status");
    status.className = state === "ready" ? "ok" : (state === "failed" || state === "closed") ? "error" : "busy";
    status.dataset.state = state;
    if (diagnosis) {
      status.dataset.diagnosis = diagnosis;
    } else {
      delete status.dataset.diagnosis;
    }
    status.textContent = text;
  }

  function setConnected(connected) {
    el("connect").disabled = connected;
    el("disconnect").disabled = !connected;
    el("open").disabled = !(connected && handshakeDone);
    Array.prototype.forEach.call(document.querySelectorAll("#attachments button.edit"), function (button) {
      button.disabled = !(connected && handshakeDone);
    });
  }

  function relayUrl(scheme, port) {
    return scheme + "://" + relayHost + ":" + port + "/";
  }

  // One WebSocket attempt; resolves with the open socket or with how it failed.
  function tryPort(port) {
    return new Promise(function (resolve) {
      var started = performance.now();
      var settled = false;
      var ws;
      function done(result) {
        if (settled) { return; }
        settled = true;
        clearTimeout(timer);
        result.port = port;
        result.elapsedMs = performance.now() - started;
        resolve(result);
      }
      var timer = setTimeout(function () {
        if (ws) { ws.close(); }
        done({ timedOut: true });
      }, ATTEMPT_TIMEOUT_MS);
      try {
        ws = new WebSocket(relayUrl("wss", port), SUBPROTOCOL);
      } catch (e) {
        done({ exception: String(e && e.message || e) });
        return;
      }
      ws.onopen = function () { done({ socket: ws }); };
      ws.onclose = function (event) { done({ closeCode: event.code }); };
    });
  }

  // Whether any relay port answers HTTPS with a certificate this browser trusts for the host name.
  function probeHttps() {
    return Promise.all(PORTS.map(function (port) {
      var controller = new AbortController();
      var timer = setTimeout(function () { controller.abort(); }, PROBE_TIMEOUT_MS);
      return fetch(relayUrl("https", port), { mode: "no-cors", cache: "no-store", signal: controller.signal })
        .then(function () { return port; }, function () { return 0; })
        .finally(function () { clearTimeout(timer); });
    })).then(function (ports) {
      return ports.filter(function (p) { return p; });
    });
  }

  // State of the browser's permission for reaching this computer ("granted", "denied",
  // "prompt"), or "" when the browser has no such permission.
  function localAccessPermission() {
    if (!navigator.permissions || !navigator.permissions.query) {
      return Promise.resolve("");
    }
    var names = ["local-network-access", "loopback-network"];
    function ask(i) {
      if (i >= names.length) { return Promise.resolve(""); }
      return navigator.permissions.query({ name: names[i] })
        .then(function (result) { return result.state; }, function () { return ask(i + 1); });
    }
    return ask(0);
  }

  // Tells apart, as well as a page can, why no port could be reached.
  function diagnose(attempts) {
    var slowest = Math.max.apply(null, attempts.map(function (a) { return a.elapsedMs; }));
    var timedOut = attempts.some(function (a) { return a.timedOut; });
    return localAccessPermission().then(function (permission) {
      if (permission === "denied") {
        return {
          kind: "permission-denied",
          text: "This browser does not allow this page to connect to programs on your computer: the " +
            "permission for local network access was refused for " + window.location.origin + ".\n" +
            "Allow it in the site settings (the icon left of the address bar: \"Local network access\"), " +
            "then reload the page and connect again."
        };
      }
      return probeHttps().then(function (reachable) {
        if (reachable.length) {
          return {
            kind: "handshake-refused",
            text: "The relay answers at " + relayUrl("https", reachable[0]) + " and its certificate is " +
              "trusted, but it refused the WebSocket connection.\nThe relay accepts only pages served from " +
              "its trusted domain that ask for the \"" + SUBPROTOCOL + "\" protocol; this page's origin is " +
              window.location.origin + "."
          };
        }
        if (permission === "prompt" && (timedOut || slowest > SLOW_FAILURE_MS)) {
          return {
            kind: "permission-prompt",
            text: "The browser asked whether this page may connect to programs on your computer, and the " +
              "question was refused, dismissed or not answered in time.\nConnect again and choose " +
              "\"Allow\" when the browser asks."
          };
        }
        return {
          kind: "unreachable",
          text: "Could not reach the Document Editor on this computer (its relay at " +
            relayUrl("wss", PORTS[0]).replace(/\/$/, "") + " to " + PORTS[PORTS.length - 1] +
            "). The likely causes, the most common first:\n" +
            "1. The Document Editor is not running on this computer: its service " +
            "TandrelDocumentEditorService is stopped or not installed.\n" +
            "2. This browser does not trust the relay's certificate, or the certificate is not valid for " +
            "the name " + relayHost + ". Open " + relayUrl("https", PORTS[0]) + " in a new tab: a " +
            "certificate warning means this browser must trust the relay's certificate authority (ca.pem of " +
            "the relay's identity).\n" +
            "3. The name " + relayHost + " does not lead to 127.0.0.1 on this computer (the new tab then " +
            "reports that the site cannot be reached): map it to 127.0.0.1, for example in /etc/hosts."
        };
      });
    });
  }

  function sendMessage(message) {
    var text = JSON.stringify(message);
    socket.send(text);
    awaitingReply = true;
    log("sent", maskSecrets(text));
  }

  function onReply(event) {
    awaitingReply = false;
    var text = typeof event.data === "string" ? event.data : "(binary message)";
    log("reply", maskSecrets(text.replace(/\n$/, "")));
    var reply;
    try {
      reply = JSON.parse(text);
    } catch (e) {
      log("error", "the reply is not JSON");
      return;
    }
    if (reply && reply.code !== undefined && reply.agentApiVersion !== undefined) {
      if (reply.code === "ok") {
        handshakeDone = true;
        reconnectDelayMs = RECONNECT_FIRST_MS;
        setStatus("ready", "Connected to the Document Editor on this computer (relay port " + socketPort +
          "; agent version " + reply.agentVersion + ", API version " + reply.agentApiVersion + ").");
      } else if (reply.code === "refreshPage") {
        setStatus("failed", "The agent asks for a newer page: reload this page.", "refresh-page");
      } else {
        setStatus("failed", "The agent (version " + reply.agentVersion + ") does not support this page's " +
          "API version (code \"" + reply.code + "\").", "denied");
      }
      setConnected(true);
    } else if (reply && reply.commandId !== undefined) {
      if (reply.success === "true") {
        log("result", "command " + reply.commandId + ": document " + (reply.result && reply.result.docId) +
          " is being opened");
      } else {
        log("result", "command " + reply.commandId + " failed: " + (reply.result && reply.result.errorCode));
      }
    }
  }

  function cancelReconnect() {
    clearTimeout(reconnectTimer);
    clearInterval(countdownTimer);
    reconnectTimer = null;
    countdownTimer = null;
  }

  // Shows why the page is not connected and tries again by itself, each wait twice
  // the last one up to RECONNECT_MAX_MS; Connect tries at once.
  function scheduleReconnect(state, text, diagnosis) {
    cancelReconnect();
    var delay = reconnectDelayMs;
    reconnectDelayMs = Math.min(reconnectDelayMs * 2, RECONNECT_MAX_MS);
    var due = Date.now() + delay;
    function show() {
      var left = Math.max(1, Math.ceil((due - Date.now()) / 1000));
      setStatus(state, text + "\nTrying again in " + left + " s (or click Connect).", diagnosis);
    }
    show();
    countdownTimer = setInterval(show, 1000);
    reconnectTimer = setTimeout(function () {
      cancelReconnect();
      connect();
    }, delay);
    el("connect").disabled = false;
    el("disconnect").disabled = false; // stops the retries
  }

  function onClose(event) {
    var wasWaiting = awaitingReply;
    log("close", "code " + event.code + (event.reason ? ", reason \"" + event.reason + "\"" : "") +
      (event.wasClean ? "" : " (not clean)"));
    socket = null;
    handshakeDone = false;
    awaitingReply = false;
    setConnected(false);
    if (userClosed) {
      userClosed = false;
      setStatus("closed", "Disconnected.", "disconnected");
      return;
    }
    // No answer to the handshake: the relay runs, but no agent of this session took the page.
    if (wasWaiting) {
      scheduleReconnect("closed", NO_AGENT_TEXT, "closed-without-reply");
    } else {
      scheduleReconnect("closed", LOST_TEXT, "connection-lost");
    }
  }

  function connect() {
    cancelReconnect();
    el("connect").disabled = true;
    setStatus("connecting", "Connecting to the Document Editor on this computer…");
    var attempts = [];
    var index = 0;
    function next() {
      if (index >= PORTS.length) {
        // It answered before on this page: certificate and name are fine, it is gone.
        if (relayReached) {
          log("error", "connection-lost");
          scheduleReconnect("closed", LOST_TEXT, "connection-lost");
          return Promise.resolve();
        }
        setStatus("diagnosing", "Could not connect; finding out why…");
        return diagnose(attempts).then(function (d) {
          log("error", d.kind);
          if (d.kind === "unreachable") {
            scheduleReconnect("failed", d.text, d.kind);
          } else {
            setStatus("failed", d.text, d.kind);
            el("connect").disabled = false;
          }
        });
      }
      var port = PORTS[index++];
      return tryPort(port).then(function (result) {
        if (!result.socket) {
          log("error", "port " + port + ": " + (result.timedOut ? "no answer" : "connection failed") +
            " after " + Math.round(result.elapsedMs) + " ms");
          attempts.push(result);
          return next();
        }
        socket = result.socket;
        socketPort = port;
        relayReached = true;
        socket.onmessage = onReply;
        socket.onclose = onClose;
        log("open", relayUrl("wss", port) + " (protocol \"" + socket.protocol + "\")");
        setStatus("handshake", "Connected on port " + port + "; shaking hands with the agent…");
        setConnected(true);
        sendMessage({ agentApiVersion: { min: 1, max: 1 }, frontEndVersion: FRONT_END_VERSION });
      });
    }
    return next();
  }

  function openDocument(event) {
    event.preventDefault();
    if (!socket || !handshakeDone) { return; }
    commandCounter += 1;
    sendMessage({
      commandId: "cmd-" + commandCounter,
      userId: el("userId").value,
      event: "openDocument",
      params: {
        docId: el("docId").value,
        mimeType: el("mimeType").value,
        authToken: el("authToken").value,
        domain: el("domain").value
      }
    });
  }

  // --- Attachments of the stand-in service that served this page ---

  var attachmentsShown = "";

  function renderAttachments(list) {
    var shown = JSON.stringify(list);
    if (shown === attachmentsShown) { return; }
    attachmentsShown = shown;
    var body = el("attachments");
    body.textContent = "";
    list.forEach(function (a) {
      var row = document.createElement("tr");
      row.dataset.id = a.id;
      var name = document.createElement("td");
      name.className = "name";
      name.textContent = a.name;
      var lock = document.createElement("td");
      lock.className = "lock";
      lock.textContent = a.lockedBy ? "locked by " + a.lockedBy : "";
      var versions = document.createElement("td");
      var items = document.createElement("ul");
      items.className = "versions";
      a.versions.forEach(function (v) {
        var item = document.createElement("li");
        item.dataset.number = v.number;
        item.textContent = "version " + v.number + ": " + v.size + " bytes, SHA-1 " + v.sha1.slice(0, 12) + "…";
        items.appendChild(item);
      });
      versions.appendChild(items);
      var actions = document.createElement("td");
      var edit = document.createElement("button");
      edit.type = "button";
      edit.className = "edit";
      edit.textContent = "Edit";
      edit.disabled = !(socket && handshakeDone);
      edit.addEventListener("click", function () { editAttachment(a.id); });
      actions.appendChild(edit);
      [name, lock, versions, actions].forEach(function (cell) { row.appendChild(cell); });
      body.appendChild(row);
    });
    el("attachments-status").textContent = list.length ? "" : "No attachments yet: add a file.";
  }

  function refreshAttachments() {
    return fetch("/page/attachments", { cache: "no-store" })
      .then(function (r) { return r.ok ? r.json() : Promise.reject(new Error("HTTP " + r.status)); })
      .then(function (answer) { renderAttachments(answer.attachments || []); })
      .catch(function (e) {
        el("attachments-status").textContent = "The attachment service does not answer (" + e.message + ").";
      });
  }

  // A fresh token for this attachment and user, then openDocument through the relay.
  function editAttachment(id) {
    if (!socket || !handshakeDone) { return; }
    fetch("/page/attachments/" + encodeURIComponent(id) + "/edit", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ user: el("userId").value }),
      cache: "no-store"
    }).then(function (r) {
      return r.ok ? r.json() : Promise.reject(new Error("HTTP " + r.status));
    }).then(function (grant) {
      if (!socket || !handshakeDone) { return; }
      commandCounter += 1;
      sendMessage({
        commandId: "cmd-" + commandCounter,
        userId: grant.userId,
        event: "openDocument",
        params: { docId: grant.docId, mimeType: grant.mimeType, authToken: grant.token, domain: grant.domain }
      });
    }).catch(function (e) {
      log("error", "no token for attachment " + id + ": " + e.message);
    });
  }

  function addFile() {
    var file = el("add-file").files[0];
    if (!file) { return; }
    el("add").disabled = true;
    fetch("/page/attachments", {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream", "X-File-Name": encodeURIComponent(file.name) },
      body: file
    }).then(function (r) {
      return r.ok ? r.json() : Promise.reject(new Error("HTTP " + r.status));
    }).then(function (answer) {
      log("result", "added " + file.name + " as attachment " + answer.id);
      el("add-file").value = "";
      return refreshAttachments();
    }).catch(function (e) {
      log("error", "could not add " + file.name + ": " + e.message);
    }).finally(function () {
      el("add").disabled = false;
    });
  }

  el("add").addEventListener("click", addFile);
  refreshAttachments();
  setInterval(refreshAttachments, LIST_INTERVAL_MS);

  el("relay-address").textContent = "wss://" + relayHost + ":" + PORTS.join("|");
  if (requestedHost !== relayHost) {
    log("error", "ignored the relay host name \"" + requestedHost + "\"; using " + relayHost);
  }
  el("connect").addEventListener("click", connect);
  el("disconnect").addEventListener("click", function () {
    cancelReconnect();
    if (socket) {
      userClosed = true;
      socket.close(1000);
    } else {
      setConnected(false);
      setStatus("closed", "Disconnected.", "disconnected");
    }
  });
  el("open-form").addEventListener("submit", openDocument);
})();

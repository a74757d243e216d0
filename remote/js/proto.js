/* The wire format of the player's remote protocol. */
(function (root) {
  "use strict";
  var KM = root.KM = root.KM || {};
  var proto = KM.proto = KM.proto || {};

  /* ---- Command bodies, ids, frames and close texts of the live link ---- */

  var CLOSE_TEXTS = {
    4400: "The player did not understand that message.",
    4401: "This device is no longer trusted. Scan the QR again.",
    4403: "This device is paired as a band view and cannot send commands.",
    4404: "The player does not know this device. Scan the QR again.",
    4409: "The command counter was behind. Catching up.",
    4429: "Too many commands at once. Reconnecting.",
    4503: "The show was unloaded on the player."
  };

  proto.closeText = function (code) {
    if (CLOSE_TEXTS.hasOwnProperty(code)) {
      return CLOSE_TEXTS[code];
    }
    return "The link closed (" + code + ").";
  };

  function pad6(n) {
    var s = String(n);
    while (s.length < 6) {
      s = "0" + s;
    }
    return s;
  }

  /* The device id kept to letters, digits and dashes, the phone's clock in base 36 and a
     six-digit sequence; the player keeps ids to 64 characters, so only the tail is kept. */
  proto.commandId = function (deviceId, nowMs, sequence) {
    var stem = String(deviceId || "").replace(/[^A-Za-z0-9\-]/g, "");
    if (stem === "") {
      stem = "rem";
    }
    var id = stem + "-" + Math.floor(nowMs).toString(36) + "-" + pad6(sequence);
    return id.length > 64 ? id.slice(id.length - 64) : id;
  };

  /* The sequence after n: 1, 2, ... 999999, then 0 again. */
  proto.nextSequence = function (n) {
    return n >= 999999 ? 0 : n + 1;
  };

  /* The body text of a command: "cmd", "id", then the command's own members, those left
     undefined left out. Serialised once: this exact text is signed and sent. */
  proto.commandBody = function (verb, id, fields) {
    var body = { cmd: verb, id: id };
    if (fields) {
      for (var key in fields) {
        if (fields.hasOwnProperty(key) && fields[key] !== undefined && key !== "cmd" && key !== "id") {
          body[key] = fields[key];
        }
      }
    }
    return JSON.stringify(body);
  };

  /* A command frame for the socket around a body text already signed. */
  proto.commandFrame = function (deviceId, counter, bodyText, signature) {
    return JSON.stringify({ v: 1, t: "cmd", dev: deviceId, ctr: counter, body: bodyText, sig: signature });
  };

  /* A close reason as the player writes it: JSON when it is JSON, else nothing. */
  proto.closeReason = function (reason) {
    if (typeof reason !== "string" || reason === "") {
      return null;
    }
    try {
      var parsed = JSON.parse(reason);
      return parsed && typeof parsed === "object" ? parsed : null;
    } catch (e) {
      return null;
    }
  };

  /* ---- end of the live link's wire format ---- */
})(typeof window !== "undefined" ? window : this);

/*
 * Serves the standalone page where a user chooses a new password after following a mailed link.
 * HTML, style and script form one constant; the style and script are cut back out of it and hashed
 * for the Content-Security-Policy sent with the page. The password is not changed here: the page's
 * script posts the token and the new password to /api/auth/reset-password and shows the message it
 * gets back.
 */
#include "handlers/Handlers.h"

#include <QCryptographicHash>

namespace {

// The page behind the link of the reset mail. The token stays in the
// address; the script reads it there and posts it with the new password.
constexpr char kPage[] = R"HTML(<!DOCTYPE html>
<html lang="es">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>Elegir una contraseña nueva · Orquel Catálogo</title>
<style>
  body { font-family: -apple-system, "Segoe UI", Helvetica, Arial, sans-serif; background: #f5f5f7; color: #1d1d1f;
         display: flex; justify-content: center; padding: 48px 16px; margin: 0; }
  main { background: #fff; border-radius: 12px; box-shadow: 0 2px 12px rgba(0,0,0,.08); padding: 32px;
         width: 100%; max-width: 380px; }
  h1 { font-size: 22px; margin: 0 0 8px; }
  p { color: #6e6e73; font-size: 14px; }
  label { display: block; font-size: 13px; margin: 16px 0 6px; }
  input { width: 100%; box-sizing: border-box; padding: 10px; font-size: 15px; border: 1px solid #d2d2d7;
          border-radius: 8px; }
  button { margin-top: 24px; width: 100%; padding: 11px; font-size: 15px; border: 0; border-radius: 8px;
           background: #0071e3; color: #fff; cursor: pointer; }
  button:disabled { opacity: .6; cursor: default; }
  #msg { margin-top: 16px; font-size: 14px; min-height: 1em; }
  .error { color: #d70015; }
  .ok { color: #248a3d; }
</style>
</head>
<body>
<main>
  <h1>Elegir una contraseña nueva</h1>
  <p>Escribe tu contraseña nueva dos veces. El enlace caduca en 1 hora y solo puede usarse una vez.</p>
  <form id="form" novalidate>
    <label for="pw">Nueva contraseña (mínimo 6 caracteres)</label>
    <input id="pw" type="password" autocomplete="new-password" required>
    <label for="pw2">Confirmar nueva contraseña</label>
    <input id="pw2" type="password" autocomplete="new-password" required>
    <button id="send" type="submit">Guardar contraseña</button>
  </form>
  <div id="msg" role="status"></div>
</main>
<script>
(function () {
  var token = new URLSearchParams(window.location.search).get("token") || "";
  var form = document.getElementById("form");
  var msg = document.getElementById("msg");
  var send = document.getElementById("send");
  function show(text, ok) { msg.textContent = text; msg.className = ok ? "ok" : "error"; }
  if (!token) { show("El enlace no es válido. Solicita uno nuevo desde la aplicación.", false); send.disabled = true; }
  form.addEventListener("submit", function (e) {
    e.preventDefault();
    var pw = document.getElementById("pw").value;
    var pw2 = document.getElementById("pw2").value;
    if (pw.length < 6) { show("La contraseña debe tener al menos 6 caracteres", false); return; }
    if (pw !== pw2) { show("Las contraseñas no coinciden", false); return; }
    send.disabled = true;
    send.textContent = "Guardando…";
    fetch("/api/auth/reset-password", {
      method: "POST",
      headers: { "Content-Type": "application/json", "Accept": "application/json" },
      body: JSON.stringify({ token: token, newPassword: pw })
    }).then(function (r) {
      return r.json().catch(function () { return {}; }).then(function (b) { return { ok: r.ok, body: b }; });
    }).then(function (res) {
      var text = (res.body && typeof res.body.message === "string") ? res.body.message : "";
      if (res.ok) {
        show(text || "Tu contraseña se ha cambiado.", true);
        form.style.display = "none";
      } else {
        show(text || "No se pudo cambiar la contraseña. Inténtalo de nuevo.", false);
        send.disabled = false;
        send.textContent = "Guardar contraseña";
      }
    }).catch(function () {
      show("No se puede conectar con el servidor. Inténtalo de nuevo.", false);
      send.disabled = false;
      send.textContent = "Guardar contraseña";
    });
  });
})();
</script>
</body>
</html>
)HTML";

// The page's policy allows its own inline script and style by their hashes
// and nothing else: no other script, no framing, no form posts elsewhere.
std::string pagePolicy() {
    const QByteArray page(kPage, sizeof(kPage) - 1);
    // Gives the quoted hash of the text between the first opening tag and the closing tag after
    // it. The tags are matched literally, so an attribute on the script or style tag, or a second
    // such block, needs a change here too.
    auto hashOf = [&page](const char* open, const char* close) {
        const qsizetype from = page.indexOf(open) + qsizetype(qstrlen(open));
        // Browsers hash everything between the tags, including the line break after the opening
        // one, so this text must not be trimmed or reformatted.
        const QByteArray inner = page.mid(from, page.indexOf(close, from) - from);
        return "'sha256-" +
               QCryptographicHash::hash(inner, QCryptographicHash::Sha256).toBase64().toStdString() + "'";
    };
    // connect-src 'self' is what lets the script's fetch reach the API. form-action 'none' does
    // not hinder the form, because its submit handler cancels the normal submission. The script
    // may still hide the form through form.style, but a style attribute in the markup would be
    // refused.
    return "default-src 'none'; script-src " + hashOf("<script>", "</script>") + "; style-src " +
           hashOf("<style>", "</style>") +
           "; connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'";
}

} // namespace

void addResetPasswordPage(Router& router) {
    // The policy is computed once, at registration, and kept in the handler by value. The token is
    // not looked at here; the page's script reports a missing one.
    router.add("GET", "/reset-password", [policy = pagePolicy()](RequestContext&) {
        Reply r;
        r.status = 200;
        r.contentType = "text/html; charset=utf-8";
        r.body = QByteArray(kPage, sizeof(kPage) - 1);
        // The token is in the page's address, and no-referrer keeps that address out of the
        // Referer header of requests made from the page.
        r.headers = {{"Referrer-Policy", "no-referrer"},
                     {"X-Frame-Options", "DENY"},
                     {"Content-Security-Policy", policy}};
        return r;
    });
}

/*
 * Checks how AuthViewModel turns a captured exception into a failure kind and into the texts for
 * sign-in and password reset. Each table row holds one exception pointer, which goes through all
 * three static functions, so kind and texts are checked against the same failure. No request is
 * sent.
 */
#include "services/api/HttpCore.h"
#include "utils/AppError.h"
#include "viewmodels/AuthViewModel.h"

#include <gtest/gtest.h>

namespace {

// The exception's own text is just "x", so a expected text must come from the status, the body or
// the view model. The body has to be valid JSON; the default carries no message.
std::exception_ptr answered(int status, const char* body = "{}") {
    ApiResponse r;
    r.status = status;
    r.data = json::parse(QByteArray(body));
    return std::make_exception_ptr(HttpClientError(HttpClientError::Kind::badResponse, "x", r));
}

} // namespace

// A failed sign-in or reset request is classified by the type of what it
// threw; a text that merely names a status ("401", "429") is no answer of
// that status.
TEST(AuthFailures, ClassifiedByTypeWithTheTextShown) {
    // Expected for 401 even though that body says "Credenciales inválidas": the backend's message
    // is shown for the 500 row, not here.
    const QString wrong = "Usuario/email o contraseña incorrectos";
    const QString signInFallback = "No se pudo iniciar sesión. Inténtalo de nuevo.";
    // Expected for every reset failure but 429, including the 500 whose message sign-in does show.
    const QString resetGeneric =
        "No se pudo enviar la solicitud. Comprueba la conexión con el servidor e inténtalo de nuevo.";
    struct Case {
        const char* what;
        std::exception_ptr failure;
        AuthFailureKind kind;
        QString signIn;
        QString reset;
    };
    const Case cases[] = {
        {"backend answered 401", answered(401, R"({"message":"Credenciales inválidas"})"),
         AuthFailureKind::wrongCredentials, wrong, resetGeneric},
        {"backend answered 429", answered(429), AuthFailureKind::tooManyRequests,
         "Demasiados intentos. Espera un minuto y vuelve a probar.",
         "Demasiadas solicitudes. Espera unos minutos y vuelve a probar."},
        {"backend answered 500 with its message", answered(500, R"({"message":"Base de datos caída"})"),
         AuthFailureKind::other, "Base de datos caída", resetGeneric},
        {"no connection",
         std::make_exception_ptr(
             HttpClientError(HttpClientError::Kind::connectionError, "Connection refused")),
         AuthFailureKind::other,
         "No se puede conectar con el servidor. Comprueba que la API está en marcha y la conexión de red.",
         resetGeneric},
        {"a text naming 401", std::make_exception_ptr(AppError("Error 401 en el proxy")),
         AuthFailureKind::other, signInFallback, resetGeneric},
        {"a text naming 429", std::make_exception_ptr(AppError("429 Too Many Requests")),
         AuthFailureKind::other, signInFallback, resetGeneric},
        {"not an exception of ours", std::make_exception_ptr(42), AuthFailureKind::other, signInFallback,
         resetGeneric},
    };
    for (const Case& c : cases) {
        // Names the row in a failure report, since EXPECT_EQ lets the loop carry on.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AuthViewModel::classifyFailure(c.failure), c.kind);
        EXPECT_EQ(AuthViewModel::signInFailureText(c.failure), c.signIn);
        EXPECT_EQ(AuthViewModel::resetFailureText(c.failure), c.reset);
    }
}

// The pages anyone in the room may open: the style, the script and the icon, the way to join, the
// class address's QR code and, where the teacher opened it, the scoreboard.
#include "class_server.h"

namespace net = boost::asio;

// At the address that names its version the sheet never changes; at any
// other (a page of an older server, say) it is the sheet of now.
Response ClassServer::Style(const Call& call)
{
    Response response{200, "text/css; charset=utf-8", StyleSheet(), {}};
    if ("/style.css?" + call.request.query == StyleSheetUrl()) {
        response.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
    }
    return response;
}

Response ClassServer::Script(const Call&)
{
    return {200, "text/javascript; charset=utf-8", RefreshScript(), {}};
}

net::awaitable<Response> ClassServer::Scoreboard(const Call& call)
{
    co_return co_await Cached("scoreboard", call, [&]() -> PageMaker {
        return [language = call.language, rows = AllStates(call.now), open = store_.Scoreboard(),
                address = address_, deadline = Deadline(),
                now = call.now] { return ScoreboardPage(language, rows, open, address, deadline, now); };
    });
}

net::awaitable<Response> ClassServer::Join(const Call& call)
{
    co_return co_await Cached("join", call, [&]() -> PageMaker {
        return [language = call.language, address = address_] { return JoinPage(language, address); };
    });
}

Response ClassServer::Icon(const Call&)
{
    return {200, "image/svg+xml", Favicon(), {{"Cache-Control", "public, max-age=86400"}}};
}

Response ClassServer::Qr(const Call&)
{
    return address_.loopbackOnly ? NotFound() : Response{200, "image/svg+xml", qr_, {}};
}

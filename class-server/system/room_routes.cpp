// The pages anyone in the room may open: the style, the way to join, the
// class address's QR code and, where the teacher opened it, the scoreboard.
#include "class_server.h"

Response ClassServer::Style(const Call&)
{
    return {200, "text/css; charset=utf-8", StyleSheet(), {}};
}

Response ClassServer::Scoreboard(const Call& call)
{
    return Cached("scoreboard", call, [&] {
        return ScoreboardPage(call.language, AllStates(call.now), store_.Scoreboard(), address_, Deadline(),
                              call.now);
    });
}

Response ClassServer::Join(const Call& call)
{
    return Cached("join", call, [&] { return JoinPage(call.language, address_); });
}

Response ClassServer::Qr(const Call&)
{
    return address_.loopbackOnly ? NotFound() : Response{200, "image/svg+xml", qr_, {}};
}

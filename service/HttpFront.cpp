#include "service/HttpFront.h"

#include "service/QueryString.h"

#include <httplib.h>

#include <exception>

namespace {

// What a GET carries at most: a request line and headers; bodies are not read.
constexpr std::size_t MaxPayload = 64 * 1024;

std::string_view QueryOf(const std::string &target)
{
    const std::size_t question = target.find('?');
    if (question == std::string::npos)
        return {};
    std::string_view query(target);
    query.remove_prefix(question + 1);
    // A fragment is not part of the query.
    return query.substr(0, query.find('#'));
}

void Send(httplib::Response &response, TServiceReply reply)
{
    response.status = reply.Status;
    response.set_content(std::move(reply.Body), reply.ContentType.c_str());
}

using TAnswer = TServiceReply (TMapService::*)(std::string_view) const;

httplib::Server::Handler Route(const TMapService &service, TAnswer answer)
{
    return [&service, answer](const httplib::Request &request, httplib::Response &response) {
        try {
            Send(response, (service.*answer)(QueryOf(request.target)));
        } catch (const std::exception &) {
            Send(response, { 500, "text/plain; charset=utf-8", "internal error\n" });
        }
    };
}

} // namespace

THttpFront::THttpFront(const TMapService &service, TLogSink log)
    : FServer(std::make_unique<httplib::Server>())
{
    FServer->set_payload_max_length(MaxPayload);
    FServer->Get("/health", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("ok", "text/plain; charset=utf-8");
    });
    FServer->Get("/staticmap", Route(service, &TMapService::StaticMap));
    FServer->Get("/maps/geo", Route(service, &TMapService::Geocode));

    // Gives httplib's own refusals (unknown path, bad request line) a text too.
    const httplib::Server::HandlerWithResponse describeError
        = [](const httplib::Request &, httplib::Response &response) {
              if (!response.body.empty())
                  return httplib::Server::HandlerResponse::Unhandled;
              response.set_content(response.status == 404 ? "not found\n" : "request refused\n",
                  "text/plain; charset=utf-8");
              return httplib::Server::HandlerResponse::Handled;
          };
    FServer->set_error_handler(describeError);

    FServer->set_logger(
        [log = std::move(log)](const httplib::Request &request, const httplib::Response &response) {
            if (!log)
                return;
            log(request.remote_addr + " \"" + request.method + ' ' + MaskedTarget(request.target)
                + ' ' + request.version + "\" " + std::to_string(response.status) + ' '
                + std::to_string(response.body.size()));
        });
}

THttpFront::~THttpFront() = default;

int THttpFront::Bind(const std::string &host, int port)
{
    if (port == 0)
        return FServer->bind_to_any_port(host);
    return FServer->bind_to_port(host, port) ? port : -1;
}

bool THttpFront::Serve()
{
    // httplib ignores a stop that comes before it listens.
    if (FStopped)
        return true;
    return FServer->listen_after_bind();
}

void THttpFront::Stop()
{
    FStopped = true;
    FServer->stop();
}

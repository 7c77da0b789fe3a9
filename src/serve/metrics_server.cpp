/*
 * Serves the metrics text and the status page over HTTP, each rendered anew from the store at
 * every request. The constructor sets up both routes, and nothing is reachable until listen()
 * succeeds. The handlers use the store through a reference, so it must outlive the server.
 */
#include "serve/metrics_server.h"

#include "serve/board_state.h"
#include "serve/exposition.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>

namespace serve {

MetricsServer::MetricsServer(const BoardStore &store, BrokerState broker)
    : m_store(store), m_broker(std::move(broker)), m_server(std::make_unique<QHttpServer>())
{
    m_server->route("/metrics", [this] {
        const std::string text = metricsText(m_store, brokerStatus());
        return QHttpServerResponse(kExpositionContentType,
                                   QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    });
    m_server->route("/", [this] {
        const std::string page = statusPage(m_store, brokerStatus());
        return QHttpServerResponse("text/html; charset=utf-8",
                                   QByteArray(page.data(), static_cast<qsizetype>(page.size())));
    });
}

// Defined here because the header only forward-declares QHttpServer, and unique_ptr needs the
// complete type to delete it.
MetricsServer::~MetricsServer() = default;

std::optional<BrokerStatus> MetricsServer::brokerStatus() const
{
    return m_broker ? m_broker() : std::nullopt;
}

std::optional<int> MetricsServer::listen(const ListenAddress &address, std::string &error)
{
    // QHostAddress parses literal addresses only and looks up no host names.
    const QHostAddress host(QString::fromStdString(address.host));
    const quint16 port = m_server->listen(host, static_cast<quint16>(address.port));
    // 0 is listen's sign of failure. A request for port 0 comes back with the port really chosen.
    if (port == 0) {
        const auto servers = m_server->servers();
        const QString why = servers.isEmpty() ? QStringLiteral("cannot listen") : servers.back()->errorString();
        error = "cannot listen at " + address.host + ":" + std::to_string(address.port) + ": " + why.toStdString();
        return std::nullopt;
    }
    return port;
}

} // namespace serve

/*
 * Listens on a loopback port and relays each accepted client to the upstream port on localhost
 * only once delayMs has passed. take() drains the pending connections and starts one single-shot
 * timer per client. When the timer fires, pipe() opens the upstream socket as the client's child
 * and links the two sockets' data and disconnects.
 */
#include "tests/support/DelayedProxy.h"

#include <QTcpSocket>
#include <QTimer>

DelayedProxy::DelayedProxy(quint16 upstreamPort, int delayMs)
    : upstreamPort_(upstreamPort), delayMs_(delayMs) {
    connect(&server_, &QTcpServer::newConnection, this, &DelayedProxy::take);
    if (!server_.listen(QHostAddress::LocalHost))
        throw std::runtime_error("the delayed proxy could not listen");
}

DelayedProxy::~DelayedProxy() = default;

void DelayedProxy::take() {
    while (QTcpSocket* client = server_.nextPendingConnection()) {
        client->setParent(this);
        // The timer's context is the client socket, so a client destroyed before the delay ends
        // never reaches pipe().
        QTimer::singleShot(delayMs_, client, [this, client] { pipe(client); });
    }
}

void DelayedProxy::pipe(QTcpSocket* client) {
    auto* upstream = new QTcpSocket(client); // goes with the client's socket
    connect(upstream, &QTcpSocket::connected, client, [client, upstream] {
        // Bytes the client sent during the delay are flushed first, and only then is the client's
        // readyRead hooked up, so the byte order is kept.
        upstream->write(client->readAll());
        connect(client, &QTcpSocket::readyRead, upstream,
                [client, upstream] { upstream->write(client->readAll()); });
    });
    connect(upstream, &QTcpSocket::readyRead, client,
            [client, upstream] { client->write(upstream->readAll()); });
    connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
    upstream->connectToHost(QHostAddress::LocalHost, upstreamPort_);
}

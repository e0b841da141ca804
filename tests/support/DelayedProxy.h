#pragma once
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A server that takes each connection at once and answers it only after a
// delay, as a busy database server does: after the delay, the bytes go both
// ways between the client and the stand-in.
class DelayedProxy : public QObject {
    Q_OBJECT
public:
    DelayedProxy(quint16 upstreamPort, int delayMs);
    ~DelayedProxy() override;
    quint16 port() const { return server_.serverPort(); }

private:
    void take();
    void pipe(QTcpSocket* client);

    QTcpServer server_;
    quint16 upstreamPort_;
    int delayMs_;
};

// The iSCSI backend: one host adapter per portal, reached through libiscsi. Target id n is
// the nth target of SendTargets discovery in name order (ids 0-6; 7 is the adapter).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/aspi/backend.h"

namespace plat::aspi {

// The name this initiator gives itself at login, to every target.
constexpr const char* ISCSI_INITIATOR_NAME = "iqn.2026-12.org.qvtest:initiator";

// A portal setting taken apart: iscsi://host[:port], host an IPv4 address, a name or
// [IPv6]. `portal` is the form libiscsi connects to ("host:port", "[v6]:port").
struct IscsiPortal {
    std::string host;  // without brackets
    uint16_t port = 3260;
    std::string portal;
};

// False, with a one-line reason in error, for anything but iscsi://host[:port].
bool parse_iscsi_url(const std::string& url, IscsiPortal& out, std::string& error);

// The host adapter identification: "iSCSI " and the host, 16 characters, blank padded.
// A host too long to fit keeps its start when it is a name and its end (the part that
// tells hosts of one network apart) when it is a numeric address.
void iscsi_adapter_id(const IscsiPortal& p, char out[17]);

// How long the backend waits on the network. A request on a live connection has no limit
// of its own (a tape rewinds for minutes; the program's watchdog ends a hung device), but
// a connection that stops answering NOP-Out pings is declared lost.
struct IscsiTimeouts {
    int login_ms = 5000;         // TCP connect, login and discovery, together
    int nop_interval_ms = 2000;  // a ping while a request is outstanding this long
    int nop_timeout_ms = 6000;   // no answer to a ping: the connection is lost
};

// The backend for url, or null with a one-line reason in error. Nothing is contacted
// until the first adapter inquiry or request. CHAP credentials come from QV_ISCSI_USER
// and QV_ISCSI_PASSWORD when set.
std::unique_ptr<Backend> make_iscsi_backend(const std::string& url, std::string& error);
std::unique_ptr<Backend> make_iscsi_backend(const std::string& url, std::string& error,
                                            const IscsiTimeouts& timeouts);

}  // namespace plat::aspi

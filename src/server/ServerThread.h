#pragma once

// The local secure WebSocket server: one listening thread per process and one connection thread
// per accepted socket. TLS runs through OpenSSL over two memory BIOs, HTTP request heads through
// our own parser, WebSocket frames through our own codec (see WebSocketFrame.h for why).
//
// Listener.h: the listening thread and its bounds on unfinished connections.
// TlsConnection.h: one connection with its TLS pump and outbound queue.
// Instances.h: the registry of running instances and the registration of a second instance.

#include "server/Instances.h"
#include "server/Listener.h"
#include "server/TlsConnection.h"

// Where each request goes (routes.cpp): the administrator's paths, then
// the class's route table.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "class_server.h"
#include "http.h"

class AccessLog;
class Metrics;

// Every request answered, counted and logged. The backup's path asks for
// `backupSecret`, the secret of the run, which only its owner reads.
boost::asio::awaitable<Response> Observed(ClassServer& server, Request request, Metrics& metrics,
                                          AccessLog& log, HttpServer& http, const std::string& backupSecret);

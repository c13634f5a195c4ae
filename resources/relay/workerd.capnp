# The relay on the local Workers runtime, for development and tests:
#
#   workerd serve resources/relay/workerd.capnp -s http=127.0.0.1:8787 -d data=EMPTY_FOLDER
#
# Durable Object storage goes to the folder given for "data" (SQLite files);
# scripts/relay and tests/js/relay-harness.mjs pass a fresh one on every run.

using Workerd = import "/workerd/workerd.capnp";

const config :Workerd.Config = (
  services = [
    (name = "main", worker = .relay),
    (name = "data", disk = (path = "data", writable = true)),
  ],
  sockets = [(name = "http", address = "127.0.0.1:8787", http = (), service = "main")],
);

const relay :Workerd.Worker = (
  modules = [(name = "worker.js", esModule = embed "worker.js")],
  compatibilityDate = "2026-05-01",
  durableObjectNamespaces = [(className = "Room", uniqueKey = "quillo-relay-room", enableSql = true)],
  durableObjectStorage = (localDisk = "data"),
  bindings = [(name = "ROOMS", durableObjectNamespace = "Room")],
);

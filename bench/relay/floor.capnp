# The benchmark's floor worker on the local Workers runtime, set up like the relay's
# (resources/relay/workerd.capnp): same compatibility date, SQLite-backed objects on disk.

using Workerd = import "/workerd/workerd.capnp";

const config :Workerd.Config = (
  services = [
    (name = "main", worker = .floor),
    (name = "data", disk = (path = "data", writable = true)),
  ],
  sockets = [(name = "http", address = "127.0.0.1:8788", http = (), service = "main")],
);

const floor :Workerd.Worker = (
  modules = [(name = "floor.js", esModule = embed "floor.js")],
  compatibilityDate = "2026-05-01",
  durableObjectNamespaces = [(className = "Room", uniqueKey = "quillo-bench-floor", enableSql = true)],
  durableObjectStorage = (localDisk = "data"),
  bindings = [(name = "ROOMS", durableObjectNamespace = "Room")],
);

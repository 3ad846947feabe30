#!/bin/sh
# Runs a test in a network of its own, holding only a loopback device: no port of
# this machine is taken there (a trial server of ./scripts/run on the uploader's
# default port, say), and no name server answers, so names that must not resolve
# fail at once and the same way everywhere. Where the system allows no such
# network, the test runs as it is, and says what it cannot check.
if unshare --net --map-root-user true 2>/dev/null; then
  exec unshare --net --map-root-user sh -c 'ip link set lo up && BRM_OWN_NETWORK=1 exec "$@"' sh "$@"
fi
exec "$@"

#!/bin/sh
# Runs a command in network and mount namespaces of its own: the real bridge it starts
# owns a private 127.0.0.1:5330 (no clash with another bridge on the machine), and the
# mounts it makes (a full or read-only disk) vanish with it.
# Usage: tests/support/private_network.sh <command> [args...]
set -eu
if [ "$(id -u)" -eq 0 ]; then
  exec unshare -nm sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec unshare -rnm sh -c 'ip link set lo up && exec "$@"' sh "$@"

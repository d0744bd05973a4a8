# Sourced by the project's scripts: puts the project's own Node.js (.tools/node,
# which scripts/setup.sh brings when the machine's is too old) first on PATH.
# That Node.js carries its own certificate authorities; the machine's bundle is
# added to them unless NODE_EXTRA_CA_CERTS is already set.
_halvane_tools_node="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node/bin"
if [ -x "$_halvane_tools_node/node" ]; then
  case ":$PATH:" in
    *":$_halvane_tools_node:"*) ;;
    *) export PATH="$_halvane_tools_node:$PATH" ;;
  esac
  if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f /etc/ssl/certs/ca-certificates.crt ]; then
    export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
  fi
fi
unset _halvane_tools_node

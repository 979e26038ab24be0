"""A throw-away FTP server on 127.0.0.1 for the upload tests.

Serves ROOT read-write to one user, writes the port it listens on to PORT_FILE once it is ready,
logs every command to standard error, and stops by itself after LIFETIME seconds.
Needs Debian's python3-pyftpdlib.
"""

import argparse
import logging
import os
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()

    logging.basicConfig(level=logging.DEBUG, format="ftpd: %(message)s")
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "bildfang test server"
    server = FTPServer(("127.0.0.1", 0), handler)

    port = server.socket.getsockname()[1]
    temp = args.port_file + ".tmp"
    with open(temp, "w") as out:
        out.write(f"{port}\n")
    os.replace(temp, args.port_file)

    deadline = time.monotonic() + args.lifetime
    try:
        while time.monotonic() < deadline:
            server.ioloop.loop(timeout=0.5, blocking=False)
    finally:
        server.close_all()


if __name__ == "__main__":
    main()

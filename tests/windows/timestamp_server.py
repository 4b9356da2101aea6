#!/usr/bin/env python3
"""A local RFC 3161 time-stamp server for signing tests: `openssl ts -reply` behind an
HTTP server on 127.0.0.1. It makes its own throwaway authority in <folder> (tsa.pem is
its certificate, for osslsigncode verify -TSA-CAfile), picks a free port, writes the
port to <folder>/port and serves until it is stopped.
Usage: timestamp_server.py <folder>"""
import http.server
import os
import subprocess
import sys
import tempfile

folder = os.path.abspath(sys.argv[1])
os.makedirs(folder, exist_ok=True)
key, cert, config = (os.path.join(folder, name) for name in ("tsa.key", "tsa.pem", "ts.cnf"))
with open(config, "w") as f:
    f.write(f"""[req]
distinguished_name = dn
[dn]
[tsa_ext]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[tsa]
default_tsa = local
[local]
serial = {folder}/serial
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ess_cert_id_alg = sha256
ess_cert_id_chain = no
""")
with open(os.path.join(folder, "serial"), "w") as f:
    f.write("01\n")
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-subj", "/CN=Ondrix Roblox Bridge test time stamps", "-config", config,
                "-extensions", "tsa_ext", "-keyout", key, "-out", cert],
               check=True, capture_output=True)


class Stamp(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "q.tsq"), "wb") as f:
                f.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile",
                                   os.path.join(work, "q.tsq"), "-inkey", key, "-signer", cert,
                                   "-out", os.path.join(work, "r.tsr")], capture_output=True)
            if made.returncode != 0:
                self.send_error(400, made.stderr.decode(errors="replace")[:200])
                return
            with open(os.path.join(work, "r.tsr"), "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Stamp)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.replace(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()

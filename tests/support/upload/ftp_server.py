#!/usr/bin/python3
"""FTP, explicit FTPS and implicit FTPS on free 127.0.0.1 ports, for the upload tests.

Users (all with the password in PASSWORD; any other password is refused with 530):
  ok          a plain account
  dropOnce    the data connection of the first STOR of each path is cut after 1 MB
  dropAlways  every STOR is cut, after 1 MB and 128 kB more for each earlier STOR of the path (a real
              cut never falls on the same byte twice)
  diskFull    a STOR fills the disk at 1 MB: the file keeps 1 MB, the server answers 451 and resets the
              data connection (as vsftpd and ProFTPD do when a write fails)
  short       every stored file ends up 10 bytes short
  full        STOR answers 552
  quota       STOR takes the whole file, then answers 552 "Quota exceeded." in place of 226 (as servers
              do whose quota fills during the transfer)
  noReply     STOR takes the whole file and never answers (a server or a link that stalls)
  nosize      SIZE and MDTM answer 502
  slow        uploads are read at about 200 kB/s
  cutAtStor   the first STOR of each path is answered by resetting the control connection (a connection
              that drops before the server takes the file)
  renames     a name that begins with a space is stored with "_" in its place (as Pure-FTPd does)
Every login and STOR is written as one JSON line to the log. When all three servers listen, the
ports are written to <dir>/ftp.json.
"""
import argparse
import json
import os
import socket
import struct
import sys

from OpenSSL import SSL, crypto
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import (DTPHandler, FTPHandler, ThrottledDTPHandler, TLS_DTPHandler,
                                TLS_FTPHandler)
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer

PASSWORD = 'p"w\\:# é'
USERS = ['ok', 'dropOnce', 'dropAlways', 'diskFull', 'short', 'full', 'quota', 'noReply', 'nosize',
         'slow', 'cutAtStor', 'renames']
DROP_AFTER = 1024 * 1024
DISK_SIZE = 1024 * 1024


class Log:
    path = None

    @classmethod
    def write(cls, **fields):
        with open(cls.path, 'a', encoding='utf-8') as out:
            out.write(json.dumps(fields, sort_keys=True) + '\n')


class Dropping:
    """Cuts the data connection (a reset, not a clean close) once DROP_AFTER bytes have come in."""

    def handle_read_event(self):
        super().handle_read_event()
        if self.cmd_channel.username == 'diskFull' and self.receive and not self._closed and \
                self.tot_bytes_received >= DISK_SIZE:
            path = self.file_obj.name
            try:
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            except Exception:
                pass
            self._resp = ('451 Failure writing to local file.', lambda *args: None)
            self.close()
            os.truncate(path, DISK_SIZE)
            return
        if self.cmd_channel.drop_pending and self.tot_bytes_received >= self.cmd_channel.drop_after:
            self.cmd_channel.drop_pending = False
            for sock in (self.socket, self.cmd_channel.socket):
                try:
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
                except Exception:
                    pass
            self.cmd_channel.close()


    def handle_close(self):
        if self.cmd_channel.username == 'quota' and self.receive and not self._closed:
            self._resp = ('552 Quota exceeded.', lambda *args: None)
            self.close()
            return
        if self.cmd_channel.username == 'noReply' and self.receive and not self._closed:
            self._resp = None
            self.close()
            return
        super().handle_close()


class PlainData(Dropping, DTPHandler):
    pass


class SlowData(Dropping, ThrottledDTPHandler):
    read_limit = 200 * 1024


class TlsData(Dropping, TLS_DTPHandler):
    """A TLS data channel stays open while its handshake runs or before its command has come:
    pyftpdlib would otherwise close a channel that is not yet receiving and kill curl's transfer."""

    def readable(self):
        if not self.receive and not self._initialized:
            return self._ssl_accepting or self._ssl_want_read
        return super().readable()


class Behaviour:
    stor_counts = {}

    def on_login(self, username):
        self.drop_pending = False
        self.drop_after = DROP_AFTER
        if username == 'slow' and self.dtp_handler is PlainData:
            self.dtp_handler = SlowData
        Log.write(event='login', user=username, ok=True)

    def handle_auth_failed(self, msg, password):
        # Logged before the 530 goes out, so that a client that has seen the refusal finds it logged.
        Log.write(event='login', user=self.username, ok=False)
        return super().handle_auth_failed(msg, password)

    def ftp_STOR(self, file, mode='w'):
        path = self.fs.fs2ftp(file)
        Log.write(event='stor', user=self.username, path=path)
        if self.username == 'full':
            self.respond('552 Requested file action aborted: exceeded storage allocation.')
            return
        key = (self.username, path)
        earlier = Behaviour.stor_counts.get(key, 0)
        Behaviour.stor_counts[key] = earlier + 1
        if self.username == 'cutAtStor' and earlier == 0:
            try:
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            except Exception:
                pass
            self.close()
            return
        if self.username == 'renames':
            folder, name = os.path.split(file)
            if name.startswith(' '):
                file = os.path.join(folder, '_' + name[1:])
        self.drop_pending = self.username == 'dropAlways' or (self.username == 'dropOnce' and earlier == 0)
        self.drop_after = DROP_AFTER + (128 * 1024 * earlier if self.username == 'dropAlways' else 0)
        return super().ftp_STOR(file, mode)

    def ftp_SIZE(self, path):
        if self.username == 'nosize':
            self.respond('502 Command not implemented.')
            return
        return super().ftp_SIZE(path)

    def ftp_MDTM(self, path):
        if self.username == 'nosize':
            self.respond('502 Command not implemented.')
            return
        return super().ftp_MDTM(path)

    def on_file_received(self, file):
        if self.username == 'short':
            size = os.path.getsize(file)
            os.truncate(file, max(0, size - 10))


class PlainHandler(Behaviour, FTPHandler):
    dtp_handler = PlainData


class ExplicitHandler(Behaviour, TLS_FTPHandler):
    # A plain login is refused: "550 SSL/TLS required on the control channel."
    dtp_handler = TlsData
    tls_control_required = True


class ImplicitHandler(ExplicitHandler):
    """TLS from the first byte: the handshake comes before the banner."""

    def handle(self):
        self.secure_connection(self.ssl_context)

    def handle_ssl_established(self):
        self._pbsz = True
        self._prot = True
        FTPHandler.handle(self)


def make_certificate(path):
    key = crypto.PKey()
    key.generate_key(crypto.TYPE_RSA, 2048)
    cert = crypto.X509()
    cert.get_subject().CN = '127.0.0.1'
    cert.set_serial_number(int.from_bytes(os.urandom(8), 'big'))
    cert.gmtime_adj_notBefore(-3600)
    cert.gmtime_adj_notAfter(7 * 24 * 3600)
    cert.set_issuer(cert.get_subject())
    cert.set_pubkey(key)
    cert.add_extensions([crypto.X509Extension(b'subjectAltName', False, b'IP:127.0.0.1')])
    cert.sign(key, 'sha256')
    with open(path, 'wb') as out:
        out.write(crypto.dump_certificate(crypto.FILETYPE_PEM, cert))
        out.write(crypto.dump_privatekey(crypto.FILETYPE_PEM, key))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--dir', required=True)
    args = parser.parse_args()
    base = os.path.abspath(args.dir)
    root = os.path.join(base, 'root')
    os.makedirs(root, exist_ok=True)
    Log.path = os.path.join(base, 'ftp-log.jsonl')
    certificate = os.path.join(base, 'ftp-cert.pem')
    make_certificate(certificate)

    authorizer = DummyAuthorizer()
    for user in USERS:
        home = os.path.join(root, user)
        os.makedirs(home, exist_ok=True)
        authorizer.add_user(user, PASSWORD, home, perm='elradfmwMT')
    for handler in (PlainHandler, ExplicitHandler, ImplicitHandler):
        handler.authorizer = authorizer
        # Names that are not UTF-8 are stored by their bytes, as real servers store them.
        handler.unicode_errors = 'surrogateescape'
        handler.passive_ports = None
        handler.timeout = 120
        handler.auth_failed_timeout = 0
    for handler in (ExplicitHandler, ImplicitHandler):
        handler.certfile = certificate
        handler.ssl_context = None
    ImplicitHandler.ssl_context = ExplicitHandler.get_ssl_context()

    ioloop = IOLoop()
    servers = {}
    for name, handler in (('ftp', PlainHandler), ('ftpsExplicit', ExplicitHandler),
                          ('ftpsImplicit', ImplicitHandler)):
        servers[name] = FTPServer(('127.0.0.1', 0), handler, ioloop=ioloop)
    facts = {name: server.socket.getsockname()[1] for name, server in servers.items()}
    facts.update(root=root, log=Log.path, certificate=certificate, password=PASSWORD,
                 users=USERS, pid=os.getpid())
    ready = os.path.join(base, 'ftp.json')
    with open(ready + '.tmp', 'w', encoding='utf-8') as out:
        json.dump(facts, out, sort_keys=True)
    os.rename(ready + '.tmp', ready)
    ioloop.loop()


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/python3
"""An aiosmtpd mail server for the mail sender's tests.

Every received mail is kept in OUT as mail-N.raw (the data as received) and mail-N.txt, a
report written after the raw file and renamed into place before the server answers the data:

    from <MAIL FROM>
    rcpt <RCPT TO>              one line per recipient, in the order offered
    tls <0|1>
    auth <mechanism> <login>    or "auth none"
    header <name>: <value>      the headers as Python's email package decodes them
    part <content type> <charset or -> <"=" and the hex of the file name, or -> <hex of the data>
    defects <number>

Each EHLO or HELO appends a line to OUT/events, so a test can see that no client came, and
each QUIT appends "quit".
"""
import argparse
import asyncio
import email
import email.policy
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


class Recorder:
    def __init__(self, out, stall_data, stall_quit):
        self.out = out
        self.count = 0
        self.stall_data = stall_data
        self.stall_quit = stall_quit

    def event(self, text):
        with open(os.path.join(self.out, "events"), "a") as f:
            f.write(text + "\n")

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.event("ehlo " + hostname)
        session.host_name = hostname
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        self.event("helo " + hostname)
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_QUIT(self, server, session, envelope):
        self.event("quit")
        if self.stall_quit:
            await asyncio.sleep(3600)
        return "221 Bye"

    async def handle_DATA(self, server, session, envelope):
        if self.stall_data:
            await asyncio.sleep(3600)
        self.count += 1
        base = os.path.join(self.out, "mail-%d" % self.count)
        data = envelope.original_content
        with open(base + ".raw", "wb") as f:
            f.write(data)
        lines = ["from " + str(envelope.mail_from)]
        lines += ["rcpt " + r for r in envelope.rcpt_tos]
        tls = session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None
        lines.append("tls %d" % (1 if tls else 0))
        auth = getattr(session, "vesk_auth", None)
        lines.append("auth " + (auth if auth else "none"))
        message = email.message_from_bytes(data, policy=email.policy.default)
        for name, value in message.items():
            lines.append("header %s: %s" % (name, str(value).replace("\r", "\\r").replace("\n", "\\n")))
        defects = len(message.defects)
        for part in message.walk():
            defects += len(part.defects)
            if part.is_multipart():
                continue
            payload = part.get_payload(decode=True) or b""
            name = part.get_filename()
            lines.append("part %s %s %s %s" % (part.get_content_type(), part.get_content_charset() or "-",
                                               "-" if name is None else "=" + name.encode().hex(), payload.hex()))
        lines.append("defects %d" % defects)
        with open(base + ".tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(base + ".tmp", base + ".txt")
        return "250 OK"


def make_authenticator(login):
    user, _, password = login.partition(":")

    def authenticator(server, session, envelope, mechanism, auth_data):
        given_user = auth_data.login.decode(errors="replace")
        ok = given_user == user and auth_data.password.decode(errors="replace") == password
        if ok:
            session.vesk_auth = "%s %s" % (mechanism, given_user)
        return AuthResult(success=ok, handled=False)

    return authenticator


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--tls", choices=["none", "starttls", "smtps"], default="none")
    parser.add_argument("--login", help="user:password to accept")
    parser.add_argument("--mechanism", help="the one AUTH mechanism offered")
    parser.add_argument("--auth-required", action="store_true")
    parser.add_argument("--auth-require-tls", action="store_true",
                        help="offer AUTH only after STARTTLS (always so without --login)")
    parser.add_argument("--stall-data", action="store_true", help="never answer the data")
    parser.add_argument("--stall-quit", action="store_true", help="take the mail, never answer QUIT")
    args = parser.parse_args()

    context = None
    if args.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    kwargs = dict(hostname="peer.test", auth_require_tls=args.auth_require_tls or not args.login,
                  auth_required=args.auth_required)
    if args.tls == "starttls":
        kwargs["tls_context"] = context
    if args.login:
        kwargs["authenticator"] = make_authenticator(args.login)
        if args.mechanism:
            kwargs["auth_exclude_mechanism"] = [m for m in ("PLAIN", "LOGIN") if m != args.mechanism]
    handler = Recorder(args.out, args.stall_data, args.stall_quit)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(handler, loop=loop, **kwargs), host=args.host, port=args.port,
                           ssl=context if args.tls == "smtps" else None))
    sys.stdout.write("listening\n")
    sys.stdout.flush()
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()

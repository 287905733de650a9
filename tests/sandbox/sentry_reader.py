#!/usr/bin/python3
"""Reads what the agent sent to the error-tracking service with the Sentry
SDK's own envelope reader and checks the events' members.

Arguments: store:FILE (an event body) and envelope:FILE (an envelope body).
Prints a JSON summary; exits 1 with a message on the first problem."""

import datetime
import json
import re
import sys

from sentry_sdk.envelope import Envelope

LEVELS = {"fatal", "error", "warning", "info", "debug"}


def check_event(event, where):
    def need(cond, what):
        if not cond:
            sys.exit("%s: %s" % (where, what))

    need(isinstance(event, dict), "event is not an object")
    need(re.fullmatch(r"[0-9a-f]{32}", event.get("event_id", "")), "bad event_id")
    need(event.get("level") in LEVELS, "bad level")
    stamp = event.get("timestamp", "")
    try:
        datetime.datetime.fromisoformat(stamp.replace("Z", "+00:00"))
    except ValueError:
        sys.exit("%s: bad timestamp %r" % (where, stamp))
    need(isinstance(event.get("platform"), str), "no platform")
    for member in ("tags", "extra", "contexts"):
        need(isinstance(event.get(member, {}), dict), member + " is not an object")
    need(all(isinstance(v, str) for v in event.get("tags", {}).values()), "tag not text")
    sdk = event.get("sdk", {})
    need(isinstance(sdk.get("name"), str) and isinstance(sdk.get("version"), str), "bad sdk")
    if "exception" in event:
        for value in event["exception"]["values"]:
            need(isinstance(value.get("type"), str), "exception without type")
    if "logentry" in event:
        need(isinstance(event["logentry"].get("message"), str), "logentry without message")


def main():
    summary = {"store": [], "envelopes": []}
    for arg in sys.argv[1:]:
        kind, path = arg.split(":", 1)
        with open(path, "rb") as f:
            data = f.read()
        if kind == "store":
            event = json.loads(data.decode("utf-8"))
            check_event(event, path)
            # The same event must survive the SDK's own envelope round trip.
            envelope = Envelope()
            envelope.add_event(event)
            again = Envelope.deserialize(envelope.serialize()).get_event()
            if again != event:
                sys.exit("%s: event changed in the SDK's round trip" % path)
            summary["store"].append(event)
        elif kind == "envelope":
            envelope = Envelope.deserialize(data)
            items = []
            for item in envelope.items:
                entry = {"type": item.type, "category": item.data_category,
                         "length": item.headers.get("length"),
                         "bytes": len(item.get_bytes())}
                if entry["length"] != entry["bytes"]:
                    sys.exit("%s: item length %r but %d bytes" % (path, entry["length"],
                                                                   entry["bytes"]))
                event = item.get_event()
                if event is not None:
                    check_event(event, path)
                    entry["event"] = event
                else:
                    entry["payload"] = json.loads(item.get_bytes().decode("utf-8"))
                items.append(entry)
            summary["envelopes"].append({"headers": envelope.headers, "items": items})
        else:
            sys.exit("unknown kind " + kind)
    json.dump(summary, sys.stdout)


main()

// Encodes a Sparkplug B command payload with the published npm encoder: one JSON payload
// a line on standard input ({"timestamp", "metrics": [{"name"|"alias", "type", "value"}]}),
// one base64 payload a line on standard output.
"use strict";
const readline = require("readline");
const sparkplug = require("sparkplug-payload").get("spBv1.0");

const lines = readline.createInterface({ input: process.stdin });
lines.on("line", (line) => {
    const payload = JSON.parse(line);
    process.stdout.write(Buffer.from(sparkplug.encodePayload(payload)).toString("base64") + "\n");
});

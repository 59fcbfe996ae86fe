// Decodes Sparkplug B payloads with the published npm decoder, not the gateway's code: one
// base64 payload a line on standard input, one JSON document a line on standard output
// (64-bit numbers as plain numbers; {"error": ...} for a payload that does not decode).
// With --hex each line is "<topic> <hex payload>" as `mosquitto_sub -F '%t %x'` prints it,
// and each answer "<topic> <JSON>": a way to watch the gateway's Sparkplug face live.
"use strict";
const readline = require("readline");
const sparkplug = require("sparkplug-payload").get("spBv1.0");

function plain(value) {
    if (value === null || value === undefined) return value;
    if (typeof value === "object" && typeof value.toNumber === "function" && "low" in value) return value.toNumber();
    if (Buffer.isBuffer(value) || value instanceof Uint8Array) return Buffer.from(value).toString("base64");
    if (Array.isArray(value)) return value.map(plain);
    if (typeof value === "object") {
        const out = {};
        for (const [k, v] of Object.entries(value)) out[k] = plain(v);
        return out;
    }
    return value;
}

const hex = process.argv.includes("--hex");
const lines = readline.createInterface({ input: process.stdin });
lines.on("line", (line) => {
    let topic = "";
    let bytes;
    if (hex) {
        const space = line.lastIndexOf(" ");
        topic = line.slice(0, space) + " ";
        bytes = Buffer.from(line.slice(space + 1).trim(), "hex");
    } else {
        bytes = Buffer.from(line.trim(), "base64");
    }
    let out;
    try {
        out = plain(sparkplug.decodePayload(bytes));
    } catch (e) {
        out = { error: String(e) };
    }
    process.stdout.write(topic + JSON.stringify(out) + "\n");
});

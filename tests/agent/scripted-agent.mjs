#!/usr/bin/env node
// A scripted ACP agent for the editor's tests, built on the official SDK.
// Usage: scripted-agent.mjs SCRIPT.json
//
// The script (JSON) says how to answer the handshake and what to do on each
// prompt:
//   {
//     "initialize": { "protocolVersion": 1, "authMethods": [...], "agentCapabilities": {...},
//                     "agentInfo": {...}, "fail": "text", "exitBefore": 3, "delay": ms,
//                     "pid": true (tells its pid on standard error) },
//     "session":    { "sessionId": "s1", "fail": "text" },
//     "prompts":    [ [step, ...], [step, ...] ]    // the i-th prompt runs prompts[i] (the last repeats)
//   }
// Steps (strings may hold {cwd}, replaced by the session's directory):
//   {"say": "text", "chunks": n}       agent message, cut into n chunks
//   {"think": "text"}                  a thought
//   {"update": {...}}                  any session update object, sent as given
//   {"commands": [...]}                available_commands_update
//   {"usage": {"used": n, "size": m}}  usage_update
//   {"ask": {"toolCall": {...}, "options": [...]}}   asks permission; says "permission: <outcome> <id>"
//   {"read": {"path": p, "line": l, "limit": n}}     reads through the client; says "read: <content>"
//   {"write": {"path": p, "content": c}}             writes through the client; says "wrote <path>"
//   {"request": {"method": m, "params": {...}}}      any request; says its result or error
//   {"echo": true}                     says the prompt's content blocks as JSON
//   {"raw": "line"}                    writes a raw line on standard output
//   {"stderr": "text", "repeat": n}    writes lines on standard error
//   {"wait": ms}                       pauses
//   {"freeze": ms}                     blocks: reads and writes nothing for ms
//   {"waitCancel": true}               waits for session/cancel, then ends the turn "cancelled"
//   {"stop": "reason"}                 ends the turn with this stop reason
//   {"fail": "text"}                   fails the prompt with an error reply
//   {"exit": code}                     exits the process at once
import { readFileSync } from "node:fs";
import { Readable, Writable } from "node:stream";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

// The SDK is the one the bootstrap pins in scripts/node.
const require = createRequire(new URL("../../scripts/node/package.json", import.meta.url));
const acp = await import(pathToFileURL(require.resolve("@agentclientprotocol/sdk")).href);

const script = JSON.parse(readFileSync(process.argv[2], "utf8"));
let cwd = process.cwd();
let promptCount = 0;
let cancelled = null;

const fill = (v) => {
  if (typeof v === "string") return v.replaceAll("{cwd}", cwd);
  if (Array.isArray(v)) return v.map(fill);
  if (v && typeof v === "object") return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, fill(x)]));
  return v;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rawOut = (line) => new Promise((r) => process.stdout.write(line + "\n", r));

async function run(ctx) {
  const { params, client } = ctx;
  const sessionId = params.sessionId;
  const steps = script.prompts?.length ? script.prompts[Math.min(promptCount, script.prompts.length - 1)] : [];
  promptCount++;
  const update = (u) => client.notify("session/update", { sessionId, update: u });
  const say = (text) => update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text } });
  for (const raw of steps) {
    const step = fill(raw);
    if ("say" in step) {
      const n = Math.max(1, step.chunks ?? 1);
      const size = Math.ceil(step.say.length / n);
      for (let i = 0; i < step.say.length; i += size) await say(step.say.slice(i, i + size));
    } else if ("think" in step) {
      await update({ sessionUpdate: "agent_thought_chunk", content: { type: "text", text: step.think } });
    } else if ("update" in step) {
      await update(step.update);
    } else if ("commands" in step) {
      await update({ sessionUpdate: "available_commands_update", availableCommands: step.commands });
    } else if ("usage" in step) {
      await update({ sessionUpdate: "usage_update", ...step.usage });
    } else if ("ask" in step) {
      const res = await client.request("session/request_permission", { sessionId, ...step.ask });
      const o = res.outcome;
      await say(`permission: ${o.outcome}${o.optionId ? " " + o.optionId : ""}`);
    } else if ("read" in step) {
      try {
        const res = await client.request("fs/read_text_file", { sessionId, ...step.read });
        await say(`read: ${res.content}`);
      } catch (e) {
        await say(`read failed: ${e.message}`);
      }
    } else if ("write" in step) {
      try {
        await client.request("fs/write_text_file", { sessionId, ...step.write });
        await say(`wrote ${step.write.path}`);
      } catch (e) {
        await say(`write failed: ${e.message}`);
      }
    } else if ("request" in step) {
      try {
        const res = await client.request(step.request.method, step.request.params ?? {});
        await say(`result: ${JSON.stringify(res)}`);
      } catch (e) {
        await say(`error ${e.code}: ${e.message}`);
      }
    } else if ("echo" in step) {
      await say(JSON.stringify(params.prompt));
    } else if ("raw" in step) {
      await rawOut(step.raw);
    } else if ("stderr" in step) {
      for (let i = 0; i < (step.repeat ?? 1); i++) process.stderr.write(`${step.stderr}${step.repeat ? " " + (i + 1) : ""}\n`);
    } else if ("wait" in step) {
      await sleep(step.wait);
    } else if ("freeze" in step) {
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, step.freeze);
    } else if ("waitCancel" in step) {
      await new Promise((r) => (cancelled = r));
      return { stopReason: "cancelled" };
    } else if ("stop" in step) {
      return { stopReason: step.stop };
    } else if ("fail" in step) {
      throw new acp.RequestError(-32000, step.fail);
    } else if ("exit" in step) {
      process.exit(step.exit);
    }
  }
  return { stopReason: "end_turn" };
}

const app = acp
  .agent({ name: "scripted-agent" })
  .onRequest("initialize", async () => {
    const init = fill(script.initialize ?? {});
    if (init.exitBefore !== undefined) process.exit(init.exitBefore);
    if (init.delay) await sleep(init.delay);
    if (init.pid) process.stderr.write(`pid ${process.pid}\n`);
    if (init.fail) throw new acp.RequestError(-32000, init.fail);
    return {
      protocolVersion: init.protocolVersion ?? 1,
      agentCapabilities: init.agentCapabilities ?? { promptCapabilities: { embeddedContext: true } },
      agentInfo: init.agentInfo ?? { name: "scripted-agent", version: "1.0.0" },
      authMethods: init.authMethods ?? [],
    };
  })
  .onRequest("session/new", async (ctx) => {
    cwd = ctx.params.cwd;
    const s = fill(script.session ?? {});
    if (s.fail) throw new acp.RequestError(-32000, s.fail);
    return { sessionId: s.sessionId ?? "session-1" };
  })
  .onRequest("session/prompt", run)
  .onNotification("session/cancel", async () => {
    if (cancelled) cancelled();
  });

const stream = acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin));
const conn = app.connect(stream);
await conn.closed;

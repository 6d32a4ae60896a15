// An outside agent: the official MCP TypeScript SDK client over Streamable HTTP.
// usage: node agent.js <endpoint URL> <agent code>
// Prints {"sessionId", "tools", "result"} as one JSON line.
const path = require("node:path");
const { createRequire } = require("node:module");

const peers = createRequire(path.join(__dirname, "..", "..", "peers", "package.json"));
const { Client } = peers("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = peers("@modelcontextprotocol/sdk/client/streamableHttp.js");

async function main() {
  const [url, code] = process.argv.slice(2);
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${code}` } },
  });
  const client = new Client({ name: "vellumtide-test-agent", version: "1.0.0" });
  await client.connect(transport);
  const tools = await client.listTools();
  const result = await client.callTool({ name: "echo", arguments: { text: "hello" } });
  const seen = { sessionId: transport.sessionId, tools: tools.tools.map((t) => t.name), result };
  await client.close();
  process.stdout.write(JSON.stringify(seen) + "\n");
}

main().catch((err) => {
  process.stderr.write(`${err?.stack ?? err}\n`);
  process.exit(1);
});

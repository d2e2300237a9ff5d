// Drives `vexdig mcp` with the TypeScript SDK client over its stdio transport: connects,
// lists the tools and calls each of them, then prints a JSON summary on standard output.
//
//   node client.cjs VEXDIG_BINARY PROJECT_FOLDER
"use strict";

const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

async function main() {
  const [binary, project] = process.argv.slice(2);
  const transport = new StdioClientTransport({
    command: binary,
    args: ["mcp", project],
    env: { ...process.env },
    stderr: "inherit",
  });
  const client = new Client({ name: "vexdig-interop", version: "1.0.0" });
  await client.connect(transport);

  const text = (result) => result.content.map((item) => item.text).join("");
  const summary = {
    server: client.getServerVersion(),
    instructions: client.getInstructions(),
    tools: (await client.listTools()).tools.map((tool) => tool.name),
    index_status: JSON.parse(text(await client.callTool({ name: "index_status", arguments: {} }))),
    get_file_chunks: JSON.parse(text(await client.callTool({ name: "get_file_chunks", arguments: { path: "src/lib.rs" } }))),
    semantic_search: JSON.parse(
      text(await client.callTool({ name: "semantic_search", arguments: { query: "parse the config", limit: 2 } }))),
  };
  await client.ping();
  await client.close();
  process.stdout.write(JSON.stringify(summary) + "\n");
}

main().catch((error) => {
  process.stderr.write(`interop client failed: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});

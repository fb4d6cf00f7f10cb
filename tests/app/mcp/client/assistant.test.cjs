// tavimond --mcp driven by the official MCP client library, as a desktop assistant drives it.
// The GoogleTest wrapper (assistant_client_test.cpp) installs the pinned packages, makes the fixture
// photos and the tiny model, and passes their places in the environment.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const { McpError } = require('@modelcontextprotocol/sdk/types.js');

const program = process.env.TAVIMOND_PROGRAM;
const fixtures = process.env.TAVIMOND_FIXTURES;
const catalogue = JSON.parse(fs.readFileSync(process.env.TAVIMOND_CATALOGUE, 'utf8'));
const photo = (name) => path.join(fixtures, 'photos', name);

// Only these reach the program: HOME and the XDG folders of the test's temporary home.
const serverEnv = {};
for (const key of ['HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) {
  serverEnv[key] = process.env[key];
}

// Every error the client library reports on a transport, over the whole suite.
const transportErrors = [];

async function connect() {
  const transport = new StdioClientTransport({ command: program, args: ['--mcp'], env: serverEnv, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'tavimond-tests', version: '1.0.0' });
  client.onerror = (error) => transportErrors.push(error);
  await client.connect(transport);
  return { client, transport, stderr: () => stderr };
}

const textOf = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};
const jsonOf = (result) => JSON.parse(textOf(result));

test('handshake and the tool catalogue', async () => {
  const { client } = await connect();
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'tavimond', title: 'Tavimond', version: process.env.TAVIMOND_VERSION });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    assert.match(client.getInstructions(), /^Stock-photo metadata for photos on this computer, from the Tavimond app\./);
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name),
      ['check_photos', 'fit_keywords', 'read_metadata', 'describe_photos', 'write_metadata', 'export_csv']);
    assert.deepEqual(tools, catalogue);
    assert.deepEqual(await client.ping(), {});
  } finally {
    await client.close();
  }
});

test('reading tools and their refusals', async () => {
  const { client } = await connect();
  try {
    const checked = jsonOf(await client.callTool({ name: 'check_photos', arguments: { paths: [photo('a.jpg'), photo('b.jpg')] } }));
    assert.equal(checked.results.length, 2);
    assert.equal(checked.results[1].path, photo('b.jpg'));
    assert.ok(Array.isArray(checked.results[0].findings));

    await assert.rejects(client.callTool({ name: 'check_photos', arguments: {} }), (error) => {
      assert.ok(error instanceof McpError);
      assert.equal(error.code, -32602);
      assert.match(error.message, /Invalid params: paths is required\.$/);
      return true;
    });
    const partly = await client.callTool({ name: 'read_metadata', arguments: { paths: [photo('a.jpg'), photo('missing.jpg')] } });
    assert.equal(partly.isError, true);
    assert.equal(textOf(partly), `Nothing was done. 1 of 2 paths cannot be used:\n${photo('missing.jpg')} does not exist.`);

    const read = jsonOf(await client.callTool({ name: 'read_metadata', arguments: { paths: [photo('a.jpg')] } }));
    assert.equal(read.results[0].title, 'Harbour at dawn');
    assert.equal(read.results[0].date, '2023-05-06');
    assert.equal(read.results[0].place.name, 'Paris');

    const fitted = jsonOf(await client.callTool({ name: 'fit_keywords', arguments: { keywords: 'Sky, sea, sky', agency: 'Adobe' } }));
    assert.deepEqual(fitted.cleaned, ['sky', 'sea']);
    assert.equal(fitted.agencies.length, 1);
    await assert.rejects(client.callTool({ name: 'fit_keywords', arguments: { keywords: ['a'], agency: 'getty' } }),
      (error) => error.code === -32602 && /agency must be one of adobe, shutterstock, alamy, vecteezy, dreamstime\./.test(error.message));
  } finally {
    await client.close();
  }
});

test('write_metadata and export_csv change files only as asked', async () => {
  const { client } = await connect();
  try {
    const target = photo('b.jpg');
    const before = fs.readFileSync(target);
    const unconfirmed = await client.callTool({ name: 'write_metadata', arguments: { path: target, title: 'Red and blue' } });
    assert.equal(unconfirmed.isError, true);
    assert.match(textOf(unconfirmed), /needs "confirm": true/);
    assert.deepEqual(fs.readFileSync(target), before);

    const written = jsonOf(await client.callTool({ name: 'write_metadata', arguments: { path: target, title: 'Red and blue', confirm: true } }));
    assert.equal(written.mode, 'in_place');
    const title = execFileSync('exiv2', ['-q', '-PXkv', '-g', 'Xmp.dc.title', target], { encoding: 'utf8' });
    assert.match(title, /Red and blue/);

    const out = path.join(fixtures, 'out');
    const args = { paths: [photo('a.jpg'), photo('c.jpg')], agency: 'adobe', output_folder: out };
    assert.equal(jsonOf(await client.callTool({ name: 'export_csv', arguments: args })).path, path.join(out, 'tavimond-adobe.csv'));
    assert.equal(jsonOf(await client.callTool({ name: 'export_csv', arguments: args })).path, path.join(out, 'tavimond-adobe-2.csv'));

    const alamy = await client.callTool({ name: 'export_csv', arguments: { ...args, agency: 'alamy' } });
    assert.equal(alamy.isError, true);
    assert.match(textOf(alamy), /^Alamy has no CSV import/);

    // A planted link in the file's name is neither followed nor replaced.
    const planted = path.join(fixtures, 'planted');
    fs.symlinkSync(path.join(fixtures, 'nowhere.csv'), path.join(planted, 'tavimond-vecteezy.csv'));
    const exported = jsonOf(await client.callTool({ name: 'export_csv', arguments: { ...args, agency: 'vecteezy', output_folder: planted } }));
    assert.equal(exported.path, path.join(planted, 'tavimond-vecteezy-2.csv'));
    assert.equal(fs.readlinkSync(path.join(planted, 'tavimond-vecteezy.csv')), path.join(fixtures, 'nowhere.csv'));
    assert.equal(fs.existsSync(path.join(fixtures, 'nowhere.csv')), false);
  } finally {
    await client.close();
  }
});

test('describe_photos reports progress, and a cancelled call leaves the server usable', async () => {
  const { client } = await connect();
  try {
    const seen = [];
    const result = await client.callTool(
      { name: 'describe_photos', arguments: { paths: [photo('a.jpg'), photo('b.jpg'), photo('c.jpg')] } },
      undefined,
      { onprogress: (p) => seen.push(p), resetTimeoutOnProgress: true });
    assert.deepEqual(seen, [0, 1, 2].map((done) => ({ progress: done, total: 3, message: `Describing photo ${done + 1} of 3` })));
    const described = jsonOf(result);
    assert.deepEqual(described.results.map((r) => r.path), [photo('a.jpg'), photo('b.jpg'), photo('c.jpg')]);

    // Aborted at its first (and only) progress notification: the client sends notifications/cancelled,
    // which the server reads while the call runs; the cancelled call gets no answer.
    await assert.rejects(client.callTool({ name: 'describe_photos', arguments: { paths: [photo('a.jpg')], model: 'large' } }),
      (error) => error.code === -32602 && /model must be one of standard, small\.$/.test(error.message));

    const errorsBefore = transportErrors.length;
    const controller = new AbortController();
    const cancelled = client.callTool(
      { name: 'describe_photos', arguments: { paths: [photo('a.jpg')] } },
      undefined,
      { signal: controller.signal, onprogress: () => controller.abort('the user changed their mind') });
    await assert.rejects(cancelled);
    // The server stays usable: the next call is answered.
    const fitted = jsonOf(await client.callTool({ name: 'fit_keywords', arguments: { keywords: ['sea'] } }));
    assert.deepEqual(fitted.cleaned, ['sea']);
    for (const error of transportErrors.slice(errorsBefore)) assert.match(error.message, /unknown message ID/);
    transportErrors.splice(errorsBefore);
  } finally {
    await client.close();
  }
});

// What the client library will not send goes over the pipes directly.
function raw() {
  const child = spawn(program, ['--mcp'], { env: serverEnv, stdio: ['pipe', 'pipe', 'pipe'] });
  let buffer = '';
  const waiting = [];
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf('\n')) >= 0 && waiting.length > 0) {
      const line = buffer.slice(0, end);
      buffer = buffer.slice(end + 1);
      waiting.shift()(line);
    }
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    exited,
    send: (text) => child.stdin.write(text),
    line: () => new Promise((resolve) => {
      const end = buffer.indexOf('\n');
      if (end >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        resolve(line);
      } else {
        waiting.push(resolve);
      }
    }),
  };
}

test('raw exchanges the client library will not make', async () => {
  const server = raw();
  server.send('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}}\n');
  assert.equal(JSON.parse(await server.line()).result.protocolVersion, '2024-11-05');
  server.send('[{"jsonrpc":"2.0","id":2,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"}]\n');
  assert.equal(await server.line(), '[{"id":2,"jsonrpc":"2.0","result":{}}]');
  server.send('{"jsonrpc":"2.0","id":null,"method":"ping"}\nnot json\n');
  assert.equal(JSON.parse(await server.line()).error.message, 'Invalid request: id must be a string or a number.');
  assert.equal(JSON.parse(await server.line()).error.code, -32700);
  server.send('"' + 'x'.repeat(8 * 1024 * 1024) + '\n{"id":3,"method":"ping"}\n');
  assert.equal(JSON.parse(await server.line()).error.message,
    'Invalid request: the line is longer than 8388608 bytes. Send fewer photos per call.');
  assert.equal(await server.line(), '{"id":3,"jsonrpc":"2.0","result":{}}');
  server.child.stdin.end();
  assert.deepEqual(await server.exited, { code: 0, signal: null });
});

test('a closed output ends the server with 0, not by SIGPIPE', async () => {
  const server = raw();
  server.send('{"jsonrpc":"2.0","id":1,"method":"ping"}\n');
  await server.line();
  server.child.stdout.destroy();
  server.send('{"jsonrpc":"2.0","id":2,"method":"ping"}\n');
  assert.deepEqual(await server.exited, { code: 0, signal: null });
});

test('the client library saw no transport error', () => {
  assert.deepEqual(transportErrors.map((e) => e.message), []);
});

// Builds url_cases.json from Node's own URL, so the C++ parser is held to the same answers.
//   node gen_url_cases.mjs > url_cases.json        regenerate
//   node gen_url_cases.mjs --check url_cases.json  fail when the committed table no longer agrees
// A case is [input] or [input, base]; a third element is the error text the C++ parser must give
// when Node rejects the input.
import { readFileSync } from 'node:fs';

const cases = [
  // Absolute, special schemes, default ports, case folding.
  ['http://example.com'],
  ['HTTP://EXAMPLE.COM/Path?Q=1#F'],
  ['https://example.com:443/'],
  ['https://example.com:8443/x'],
  ['http://example.com:80/'],
  ['http://example.com:0080/'],
  ['http://example.com:/'],
  ['http://example.com:65535/'],
  ['http://example.com:65536/', null, 'invalid port number'],
  ['http://example.com:99999999999999999999/', null, 'invalid port number'],
  ['http://example.com:8a/', null, 'invalid port number'],
  ['http://example.com:-1/', null, 'invalid port number'],
  ['ws://example.com:80/chat'],
  ['wss://example.com:443/chat'],
  ['wss://example.com:80/chat'],
  ['ftp://ftp.example.com:21/pub'],
  ['ftp://user:pa:ss@ftp.example.com/'],
  ['https://user:pass@example.com:8080/p?q=1#f'],
  ['https://user@example.com/'],
  ['https://:pass@example.com/'],
  ['https://:@example.com/'],
  ['http://a@b@c/'],
  ['http://us er:p@ss w@host/'],
  ['http://@host/'],
  ['http://user@/path', null, 'empty host'],
  ['http:///path'],
  ['http:host/path'],
  ['http:\\\\host\\a\\b'],
  ['https:/\\/\\host'],
  ['http://', null, 'empty host'],
  ['http://?x', null, 'empty host'],
  ['http://#x', null, 'empty host'],
  ['http://:80/', null, 'empty host'],
  ['  \t http://example.com/ \n '],
  ['\u0000\u001f http://example.com/\u0001'],
  ['ht\ttp://ex\nam\rple.com/p\ta'],
  ['HtTpS://ExAmPlE.CoM'],
  ['http://example.com/a b?c d#e f'],
  ['http://example.com/"<>`{}|^'],
  ['http://example.com/?"<>`{}|\'^'],
  ['http://example.com/#"<>`{}|\'^'],
  ['http://example.com/ü?ü#ü'],
  ['http://example.com/%zz%2'],
  ['http://example.com/%41%2F'],
  ['http://example.com/\u0000\u007f'],
  ['http://example.com/😀'],
  ['http://example.com/?a=1&b=2&a=3'],
  ['http://example.com/?a+b=c+d&e=%20&=x&y&&z=1=2'],
  ['http://example.com/?%F0%9F%98%80=%FF'],
  ['http://example.com/?#'],
  ['http://example.com/#'],
  ['http://example.com/?q#f#g'],

  // Paths: dot segments in all spellings.
  ['http://example.com/a/./b/../c'],
  ['http://example.com/a/b/..'],
  ['http://example.com/a/b/.'],
  ['http://example.com/../../x'],
  ['http://example.com/a/%2e/b/%2E%2e/c'],
  ['http://example.com/a/.%2e/b'],
  ['http://example.com/a/%2e./b'],
  ['http://example.com/a/...'],
  ['http://example.com/a\\b\\..\\c'],
  ['http://example.com/a//b'],
  ['http://example.com/..?q'],
  ['http://example.com/.#f'],

  // Relative references against a base.
  ['g', 'http://a/b/c/d;p?q'],
  ['./g', 'http://a/b/c/d;p?q'],
  ['g/', 'http://a/b/c/d;p?q'],
  ['/g', 'http://a/b/c/d;p?q'],
  ['//g', 'http://a/b/c/d;p?q'],
  ['?y', 'http://a/b/c/d;p?q'],
  ['g?y', 'http://a/b/c/d;p?q'],
  ['#s', 'http://a/b/c/d;p?q'],
  ['g#s', 'http://a/b/c/d;p?q'],
  ['g?y#s', 'http://a/b/c/d;p?q'],
  [';x', 'http://a/b/c/d;p?q'],
  ['', 'http://a/b/c/d;p?q'],
  ['.', 'http://a/b/c/d;p?q'],
  ['./', 'http://a/b/c/d;p?q'],
  ['..', 'http://a/b/c/d;p?q'],
  ['../', 'http://a/b/c/d;p?q'],
  ['../g', 'http://a/b/c/d;p?q'],
  ['../..', 'http://a/b/c/d;p?q'],
  ['../../../g', 'http://a/b/c/d;p?q'],
  ['/./g', 'http://a/b/c/d;p?q'],
  ['/../g', 'http://a/b/c/d;p?q'],
  ['g.', 'http://a/b/c/d;p?q'],
  ['..g', 'http://a/b/c/d;p?q'],
  ['g;x=1/../y', 'http://a/b/c/d;p?q'],
  ['\\g', 'http://a/b/c/d;p?q'],
  ['\\\\g\\h', 'http://a/b/c/d;p?q'],
  ['http:g', 'http://a/b/c/d;p?q'],
  ['http:/g', 'http://a/b/c/d;p?q'],
  ['https:g', 'http://a/b/c/d;p?q'],
  ['//user:pw@other:81/x', 'https://a/b'],
  ['?', 'http://a/b?q#f'],
  ['#', 'http://a/b?q#f'],
  ['  ', 'http://a/b?q#f'],
  ['x', 'sc://host/a/b'],
  ['../x', 'sc://host/a/b'],
  ['//other/x', 'sc://host/a/b'],
  ['\\x', 'sc://host/a/b'],
  ['#frag', 'mailto:someone@example.com'],
  ['x', 'mailto:someone@example.com', 'relative URL without a base'],
  ['?q', 'data:text/plain,hi', 'relative URL without a base'],
  ['/relative', null, 'relative URL without a base'],
  ['relative', null, 'relative URL without a base'],
  ['', null, 'relative URL without a base'],
  ['://x', null, 'relative URL without a base'],
  ['1http://x', null, 'relative URL without a base'],
  ['a:b', 'http://x/'],
  ['HTTP://other/', 'http://a/'],

  // Non-special schemes: opaque hosts and opaque paths.
  ['vornix://open?server=https%3A%2F%2Fx.example&project=42&name=%ED%95%9C+%EA%B8%80'],
  ['VorNix://Open/Path?q=1'],
  ['sc://Host.Example:8080/p'],
  ['sc://ñ.example/'],
  ['sc://%41%zz/'],
  ['sc://a b/', null, 'invalid domain character'],
  ['sc://a^b/', null, 'invalid domain character'],
  ['sc://a<b/', null, 'invalid domain character'],
  ['sc://a|b/', null, 'invalid domain character'],
  ['sc://[::1]:9/'],
  ['sc://[1::]/'],
  ['sc://[x]/', null, 'invalid IPv6 address'],
  ['sc://:1/', null, 'empty host'],
  ['sc:///path'],
  ['sc://'],
  ['sc://host'],
  ['sc://host:/'],
  ['sc:/p/./q/../r'],
  ['sc:/.//p'],
  ['sc:path with spaces'],
  ['sc:a b ?c d#e f'],
  ['sc:%zz\u0001ü'],
  ['sc:'],
  ['sc:?q#f'],
  ['sc:\\x\\y'],
  ['mailto:Someone@Example.com'],
  ['javascript:alert(1)'],
  ['data:text/html,<b>hi</b>'],
  ['urn:isbn:0451450523'],
  ['a+b-c.d:rest'],
  ['localhost:5173'],
  ['blob:https://example.com:443/uuid'],
  ['blob:http://example.com:8080/uuid'],
  ['blob:file:///x'],
  ['blob:ftp://example.com/x'],
  ['blob:invalid'],

  // Domains: IDNA, forbidden code points, percent-encoded hosts.
  ['http://ExAmPle.COM./'],
  ['http://münchen.de/'],
  ['http://MÜNCHEN.de/'],
  ['http://faß.de/'],
  ['http://☃.net/'],
  ['http://💩.la/'],
  ['http://xn--ls8h.la/'],
  ['http://XN--LS8H.la/'],
  ['http://ａｂｃ.com/'],
  ['http://a。b。c/'],
  ['http://%E2%98%83.net/'],
  ['http://%41.com/'],
  ['http://ab--c.example/'],
  ['http://-x.example-/'],
  ['http://a..b/'],
  ['http://a_b.example/'],
  ['http://xn--a.com/', null, 'invalid international domain name'],
  ['http://xn--abc.com/', null, 'invalid international domain name'],
  ['http://%C2%AD/', null, 'empty host'],
  ['http://\u00ad/', null, 'empty host'],
  ['http://a\u200db.com/', null, 'invalid international domain name'],
  ['http://\ufffd/', null, 'invalid international domain name'],
  ['http://%ff/', null, 'invalid international domain name'],
  ['http://a b/', null, 'invalid domain character'],
  ['http://a<b/', null, 'invalid domain character'],
  ['http://a%25b/', null, 'invalid domain character'],
  ['http://a%20b/', null, 'invalid domain character'],
  ['http://a%00b/', null, 'invalid domain character'],
  ['http://a%7Fb/', null, 'invalid domain character'],
  ['http://a^b/', null, 'invalid domain character'],
  ['http://a|b/', null, 'invalid domain character'],
  ['http://[/', null, 'invalid IPv6 address'],
  ['http://a]b/', null, 'invalid domain character'],
  ['http://' + 'a'.repeat(70) + '.com/'],
  ['http://a.b.c.d.e.f.g.h.i.j.k.l.m/'],

  // IPv4.
  ['http://192.168.0.1/'],
  ['http://192.168.0.1./'],
  ['http://0x7f.1/'],
  ['http://0X7F.0.0.1/'],
  ['http://0177.0.0.1/'],
  ['http://2130706433/'],
  ['http://017700000001/'],
  ['http://0x7f000001/'],
  ['http://4294967295/'],
  ['http://4294967296/', null, 'invalid IPv4 address'],
  ['http://256.0.0.1/', null, 'invalid IPv4 address'],
  ['http://1.2.3.4.5/', null, 'invalid IPv4 address'],
  ['http://1.2.3.256/', null, 'invalid IPv4 address'],
  ['http://1.2.65536/', null, 'invalid IPv4 address'],
  ['http://1.2.65535/'],
  ['http://1.16777215/'],
  ['http://0x/'],
  ['http://0x.0x.0/'],
  ['http://1.2.3.09/', null, 'invalid IPv4 address'],
  ['http://08/', null, 'invalid IPv4 address'],
  ['http://foo.09/', null, 'invalid IPv4 address'],
  ['http://foo.0x4/', null, 'invalid IPv4 address'],
  ['http://foo.0xg/'],
  ['http://1.2.3.4.example/'],
  ['http://example.1a/'],
  ['http://%31%32%37.0.0.1/'],
  ['http://１２７.0.0.1/'],
  ['http://1..2/', null, 'invalid IPv4 address'],
  ['http://.1/', null, 'invalid IPv4 address'],
  ['sc://1.2.3.4.5/'],
  ['sc://0x7f.1/'],

  // IPv6.
  ['http://[::1]/'],
  ['http://[::1]:8080/'],
  ['http://[0:0:0:0:0:0:0:1]/'],
  ['http://[2001:DB8::1]/'],
  ['http://[2001:db8:0:0:1:0:0:1]/'],
  ['http://[2001:db8:0:0:0:1:0:1]/'],
  ['http://[1:0:0:2:0:0:0:3]/'],
  ['http://[1:2:3:4:5:6:7:8]/'],
  ['http://[1:2:3:4:5:6:7::]/'],
  ['http://[::]/'],
  ['http://[::ffff:192.168.0.1]/'],
  ['http://[::127.0.0.1]/'],
  ['http://[0:0:0:0:0:ffff:1.2.3.4]/'],
  ['http://[1:2:3:4:5:6:7:8:9]/', null, 'invalid IPv6 address'],
  ['http://[1::2::3]/', null, 'invalid IPv6 address'],
  ['http://[:1]/', null, 'invalid IPv6 address'],
  ['http://[1:]/', null, 'invalid IPv6 address'],
  ['http://[12345::]/', null, 'invalid IPv6 address'],
  ['http://[::1.2.3]/', null, 'invalid IPv6 address'],
  ['http://[::1.2.3.4.5]/', null, 'invalid IPv6 address'],
  ['http://[::01.2.3.4]/', null, 'invalid IPv6 address'],
  ['http://[::256.2.3.4]/', null, 'invalid IPv6 address'],
  ['http://[1:2:3:4:5:6:7:1.2.3.4]/', null, 'invalid IPv6 address'],
  ['http://[::1%25eth0]/', null, 'invalid IPv6 address'],
  ['http://[::1/', null, 'invalid IPv6 address'],
  ['http://[g::1]/', null, 'invalid IPv6 address'],
  ['http://[]/', null, 'invalid IPv6 address'],
  ['http://[::1]x/', null, 'invalid IPv6 address'],
  ['http://[::1]:/'],

  // file URLs.
  ['file:///C:/Users/x/../y'],
  ['file:///c|/x'],
  ['file:C:/x'],
  ['file:/C|\\x'],
  ['file://localhost/etc/passwd'],
  ['file://LOCALHOST/x'],
  ['file://server/share/f.txt'],
  ['file://C:/x'],
  ['file://C|/x'],
  ['file:///'],
  ['file:'],
  ['file://'],
  ['file:////foo'],
  ['file:/x/../..'],
  ['file:///C:/..'],
  ['file:///C:/a/../../..'],
  ['file:?q'],
  ['file:#f'],
  ['file:///a?b#c'],
  ['file://[::1]/x'],
  ['file://1.2.3.4/x'],
  ['file://ex ample/', null, 'invalid domain character'],
  ['file://host:80/', null, 'invalid domain character'],
  ['x', 'file:///C:/a/b'],
  ['..', 'file:///C:/a'],
  ['/x', 'file:///C:/a/b'],
  ['D:/x', 'file:///C:/a/b'],
  ['//host/x', 'file:///C:/a/b'],
  ['?q', 'file:///a/b?p'],
  ['', 'file://host/a/b?p#f'],
  ['#g', 'file://host/a/b?p#f'],
  ['x', 'file://host/a/b'],
  ['/C|/y', 'file://host/a'],
  ['file:x', 'file:///a/b'],
  ['C|', 'file:///a/b'],
  ['C|x', 'file:///a/b'],
  ['\\\\server\\x', 'file:///a/b'],
  ['http://a/', 'file:///x'],
];

function fromNode(input, base) {
  let url;
  try {
    url = base == null ? new URL(input) : new URL(input, base);
  } catch {
    return null;
  }
  const out = {
    href: url.href,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    hostname: url.hostname,
    port: url.port,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
    origin: url.origin,
  };
  if (url.search) out.searchParams = [...url.searchParams];
  return out;
}

function build() {
  return cases.map(([input, base, error]) => {
    const expected = fromNode(input, base);
    const row = { input };
    if (base != null) row.base = base;
    if (expected) {
      if (error) throw new Error(`${JSON.stringify(input)} parses in Node but a failure is listed`);
      Object.assign(row, expected);
    } else {
      if (!error) throw new Error(`${JSON.stringify(input)} fails in Node: list the error text`);
      row.failure = true;
      row.error = error;
    }
    return row;
  });
}

const text = JSON.stringify(build(), null, 1) + '\n';
if (process.argv[2] === '--check') {
  const committed = readFileSync(process.argv[3], 'utf8');
  if (committed !== text) {
    const a = JSON.parse(committed);
    const b = JSON.parse(text);
    for (let i = 0; i < Math.max(a.length, b.length); i++) {
      if (JSON.stringify(a[i]) !== JSON.stringify(b[i]))
        console.error(`case ${i}: committed ${JSON.stringify(a[i])}\n        node ${JSON.stringify(b[i])}`);
    }
    console.error('url_cases.json disagrees with Node; regenerate it with gen_url_cases.mjs');
    process.exit(1);
  }
  console.log(`${JSON.parse(text).length} cases agree with Node`);
} else {
  process.stdout.write(text);
}

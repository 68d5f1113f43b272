// The System section's exchange-key form. A key typed here goes to the core once, is proven by a
// balance read at the venue and forgotten again when that fails; nothing of it comes back to the
// page but its masked hint, so the fields never show a stored key.

import { useState } from "react";
import { Button, Input, tr } from "@halvern/ui";
import { playEvent } from "../../services/soundPlayback";
import { invoke } from "../../shared/ipc";
import { serviceHostToAllow } from "../../shared/origins";
import { invalidateServerKeyStatus } from "../../trading/session/serverKeyStatus";
import {
  deleteAccountKey,
  isAccountKey,
  listKeys,
  testKey,
} from "../../trading/session/serviceKeys";
import {
  HAS_TESTNET,
  NEEDS_PASSPHRASE,
  SERVER_KEY_VENUES,
  testLocalKeys,
  saveVenueKey,
  useVenueKeys,
  VENUES,
} from "../../trading/session/useVenueKeys";

const NOTES: Readonly<Record<string, string>> = {
  binance: "Binance USDT-M. Keys are stored in the OS keychain, never in localStorage.",
  bybit:
    "Bybit linear USDT contracts. A key of Bybit's testnet or demo account trades there with testnet on.",
  okx: "OKX USDT swaps. Needs the API passphrase you chose for the key; a demo-trading key works with testnet on.",
  bitget:
    "Bitget USDT futures. Needs the API passphrase you chose for the key; a demo-trading key works with testnet on.",
};

const API_KEY_PAGES: Readonly<Record<string, string>> = {
  binance: "https://www.binance.com/en/my/settings/api-management",
};

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function formatBalance(value: number): string {
  return value.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

export function KeyForm() {
  const keys = useVenueKeys();
  const [venue, setVenue] = useState("binance");
  const [apiKey, setApiKey] = useState("");
  const [apiSecret, setApiSecret] = useState("");
  const [passphrase, setPassphrase] = useState("");
  const [testnet, setTestnet] = useState(true);
  const [status, setStatus] = useState("");
  const [busy, setBusy] = useState(false);
  // Null follows what the service holds: "This PC + server" while it lists this venue's key.
  const [serverChoice, setServerChoice] = useState<boolean | null>(null);

  const label = VENUES.find((v) => v.id === venue)?.label ?? venue;
  const canServer = SERVER_KEY_VENUES.has(venue);
  const server = canServer && (serverChoice ?? keys.server[venue] === true);
  const allowHost = serviceHostToAllow();
  const hasTestnet = HAS_TESTNET.has(venue);
  const needsPassphrase = NEEDS_PASSPHRASE.has(venue);

  const choose = (next: string) => {
    setVenue(next);
    setApiKey("");
    setApiSecret("");
    setPassphrase("");
    setStatus("");
    setServerChoice(null);
  };

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  const save = () =>
    run(async () => {
      try {
        const warning = await saveVenueKey(
          venue,
          { apiKey: apiKey.trim(), apiSecret: apiSecret.trim(), passphrase, testnet },
          server,
        );
        setApiSecret("");
        setPassphrase("");
        if (warning !== null) {
          setStatus(`${tr("Error")}: ${warning}`);
        } else {
          setStatus(
            server
              ? tr("Saved on this PC and on the server (encrypted)")
              : tr("Saved to the OS keychain"),
          );
        }
        await keys.refresh();
      } catch (error) {
        setStatus(`${tr("Error")}: ${tr(message(error))}`);
      }
    });

  const test = () =>
    run(async () => {
      try {
        if (server) {
          const account = (await listKeys()).find(
            (k) => isAccountKey(k) && k.exchange === venue.toUpperCase(),
          );
          if (!account) throw new Error(tr("save a server key first"));
          const balance = await testKey(account.id);
          const local = await testLocalKeys(venue).then(
            () => tr("this PC OK"),
            (error: unknown) => `${tr("this PC")} ${tr(message(error))}`,
          );
          setStatus(`${tr("OK, USDT balance: {b}", { b: formatBalance(balance) })} · ${local}`);
        } else {
          const balance = await testLocalKeys(venue);
          setStatus(tr("OK, USDT balance: {b}", { b: formatBalance(balance) }));
        }
        playEvent("testPassed");
      } catch (error) {
        setStatus(`${tr("Error")}: ${tr(message(error))}`);
        playEvent("testFailed");
      }
    });

  const removeServerKey = () =>
    run(async () => {
      try {
        await deleteAccountKey(venue.toUpperCase());
        invalidateServerKeyStatus();
        setServerChoice(false);
        setStatus(tr("Server key removed"));
        await keys.refresh();
      } catch (error) {
        setStatus(`${tr("Error")}: ${tr(message(error))}`);
      }
    });

  const openKeyPage = () => {
    const url = API_KEY_PAGES[venue];
    if (url)
      invoke("open_external", { url }).catch((e: unknown) =>
        setStatus(`${tr("Error")}: ${message(e)}`),
      );
  };

  const hint = keys.hints[venue];
  return (
    <div className="ht-pane ht-keyform">
      <div className="ht-pane__wrap" role="group" aria-label={tr("Exchange")}>
        {VENUES.map((v) => (
          <Button
            key={v.id}
            size="sm"
            variant={v.id === venue ? "primary" : "secondary"}
            aria-pressed={v.id === venue}
            disabled={!v.active}
            className={v.active ? undefined : "ht-keyform__soon"}
            title={
              v.active
                ? tr("Keys for {v}", { v: v.label })
                : tr("{v} — coming with multi-exchange", { v: v.label })
            }
            onClick={() => choose(v.id)}
          >
            <b>{v.tag}</b> {v.label}
            {v.active ? null : <small> {tr("soon")}</small>}
          </Button>
        ))}
      </div>
      <p className="ht-pane__note">
        {tr(
          NOTES[venue] ??
            "Trading on this venue arrives with the multi-exchange track — data only for now.",
        )}
      </p>
      {hint ? (
        <p className="ht-pane__help" data-testid="key-hint">
          {keys.have[venue] ? tr("On this PC:") : tr("On the server:")}{" "}
          <span className="num">{hint}</span>
        </p>
      ) : null}
      {canServer ? (
        <>
          <div className="ht-pane__wrap">
            <Button
              size="sm"
              variant={server ? "secondary" : "primary"}
              aria-pressed={!server}
              onClick={() => setServerChoice(false)}
            >
              {tr("This PC only")}
            </Button>
            <Button
              size="sm"
              variant={server ? "primary" : "secondary"}
              aria-pressed={server}
              onClick={() => setServerChoice(true)}
            >
              {tr("This PC + server")}
            </Button>
          </div>
          <p className="ht-pane__help">
            {server
              ? tr(
                  "Also kept encrypted on the server, for trading from the site, the journal sync and the 24-hour position guard. Allow the server's IP address in the key's settings.",
                )
              : tr("The key stays in this computer's keychain; only this terminal trades with it.")}
          </p>
          {server ? (
            <div className="ht-pane__wrap">
              {allowHost === null ? (
                <span data-testid="server-ip">
                  {tr(
                    "Our service runs on this computer: the exchange sees this computer's public IP address.",
                  )}
                </span>
              ) : (
                <>
                  <span className="num" data-testid="server-ip">
                    {allowHost}
                  </span>
                  <Button
                    size="sm"
                    variant="secondary"
                    onClick={() => {
                      void navigator.clipboard?.writeText(allowHost).catch(() => undefined);
                    }}
                  >
                    {tr("Copy IP")}
                  </Button>
                </>
              )}
              <Button size="sm" variant="ghost" onClick={openKeyPage}>
                {tr("Open {v} API keys ↗", { v: label })}
              </Button>
            </div>
          ) : null}
        </>
      ) : null}
      {hasTestnet ? (
        <label className="ht-keyform__check">
          <input type="checkbox" checked={testnet} onChange={(e) => setTestnet(e.target.checked)} />
          {tr("testnet / demo")}
        </label>
      ) : null}
      {!hasTestnet ? (
        <p className="ht-keyform__warn">
          {tr("No demo mode for this exchange yet — these keys trade a real account.")}
        </p>
      ) : !testnet ? (
        <p className="ht-keyform__warn">{tr("These keys will trade a REAL account.")}</p>
      ) : null}
      <label className="ht-keyform__field">
        <span>{tr("API key")}</span>
        <Input
          mono
          autoComplete="off"
          spellCheck={false}
          value={apiKey}
          onChange={(e) => setApiKey(e.target.value)}
        />
      </label>
      <label className="ht-keyform__field">
        <span>{tr("API secret")}</span>
        <Input
          mono
          type="password"
          autoComplete="new-password"
          spellCheck={false}
          value={apiSecret}
          onChange={(e) => setApiSecret(e.target.value)}
        />
      </label>
      {needsPassphrase ? (
        <label className="ht-keyform__field">
          <span>{tr("API passphrase")}</span>
          <Input
            mono
            type="password"
            autoComplete="new-password"
            spellCheck={false}
            value={passphrase}
            onChange={(e) => setPassphrase(e.target.value)}
          />
        </label>
      ) : null}
      <p
        className="ht-keyform__status"
        role="status"
        data-error={status.startsWith(tr("Error")) ? "" : undefined}
      >
        {status}
      </p>
      <div className="ht-pane__wrap">
        <Button size="sm" variant="primary" disabled={busy} onClick={() => void save()}>
          {tr("Save")}
        </Button>
        <Button size="sm" variant="secondary" disabled={busy} onClick={() => void test()}>
          {tr("Test connection")}
        </Button>
        {server && keys.server[venue] ? (
          <Button
            size="sm"
            variant="secondary"
            disabled={busy}
            onClick={() => void removeServerKey()}
          >
            {tr("Remove server key")}
          </Button>
        ) : null}
      </div>
    </div>
  );
}

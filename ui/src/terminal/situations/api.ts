// The situations routes of the service. Ids and author ids go into paths URI-encoded; every
// answer is read member by member (model.ts), so a malformed one reads as empty, never as code.

import { serviceRequest, type ServiceRequest } from "../../shared/serviceRequest";
import {
  readComment,
  readSituation,
  readSituations,
  type Situation,
  type SituationComment,
} from "./model";

const enc = encodeURIComponent;
const obj = (v: unknown): Record<string, unknown> =>
  typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
const json = (method: string, body: unknown): RequestInit => ({
  method,
  headers: { "Content-Type": "application/json" },
  body: JSON.stringify(body),
});

export interface AuthorStats {
  count: number;
  wins: number;
  losses: number;
  winRate: number;
  avgPnl: number;
  avgR: number;
  totalR: number;
}

export interface AuthorResultRow {
  id: string;
  symbol: string;
  side: string;
  status: string;
  result: string | null;
  pnlPct: number | null;
  realizedR: number | null;
}

const n = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function readStats(raw: unknown): AuthorStats | null {
  const r = obj(raw);
  const count = n(r.count);
  if (count === null) return null;
  return {
    count,
    wins: n(r.wins) ?? 0,
    losses: n(r.losses) ?? 0,
    winRate: n(r.winRate) ?? 0,
    avgPnl: n(r.avgPnl) ?? 0,
    avgR: n(r.avgR) ?? 0,
    totalR: n(r.totalR) ?? 0,
  };
}

function readRow(raw: unknown): AuthorResultRow | null {
  const r = obj(raw);
  const id = r.id === undefined || r.id === null ? "" : String(r.id);
  if (id === "") return null;
  return {
    id,
    symbol: typeof r.symbol === "string" ? r.symbol : String(r.sym ?? ""),
    side: String(r.side ?? ""),
    status: String(r.status ?? ""),
    result: typeof r.result === "string" ? r.result : null,
    pnlPct: n(r.pnlPct),
    realizedR: n(r.realizedR),
  };
}

export interface PublishDraft {
  id: string;
  symbol: string;
  sym: string;
  side: "LONG" | "SHORT";
  entry: number;
  sl: number | null;
  tp: number | null;
  tps: number[];
  rr: number | null;
  title: string;
  summary: string;
  tags: string[];
  isPublic: boolean;
  savedDrawings: unknown[];
  indicators: Record<string, boolean>;
}

export interface SituationEdit {
  title: string;
  summary: string;
  tags: string[];
  isPublic: boolean;
}

function situationOf(answer: unknown): Situation {
  const s = readSituation(obj(answer).situation);
  if (!s) throw new Error("The service answered without the situation.");
  return s;
}

export function situationsApi(request: ServiceRequest = serviceRequest) {
  return {
    feed: async () => readSituations(await request("/situations")),
    one: async (id: string) => situationOf(await request(`/situations/${enc(id)}`)),
    publish: async (draft: PublishDraft) =>
      situationOf(await request("/situations", json("POST", draft))),
    edit: async (id: string, edit: SituationEdit) =>
      situationOf(await request(`/situations/${enc(id)}`, json("PATCH", edit))),
    remove: async (id: string, hard: boolean) => {
      await request(`/situations/${enc(id)}${hard ? "?hard=1" : ""}`, { method: "DELETE" });
    },
    vote: async (id: string, value: number) => {
      const r = obj(await request(`/situations/${enc(id)}/vote`, json("POST", { value })));
      const re = obj(r.reactions);
      return {
        reactions: { up: n(re.up) ?? 0, down: n(re.down) ?? 0 },
        myVote: n(r.myVote) ?? 0,
      };
    },
    comments: async (id: string): Promise<SituationComment[]> => {
      const list = obj(await request(`/situations/${enc(id)}/comments`)).comments;
      return Array.isArray(list)
        ? list.map(readComment).filter((c): c is SituationComment => c !== null)
        : [];
    },
    comment: async (id: string, text: string): Promise<SituationComment | null> =>
      readComment(
        obj(await request(`/situations/${enc(id)}/comments`, json("POST", { text }))).comment,
      ),
    authorResults: async (authorId: string, limit: number, offset: number) => {
      const r = obj(
        await request(
          `/situations/author/${enc(authorId)}/results?limit=${limit}&offset=${offset}`,
        ),
      );
      return {
        results: Array.isArray(r.results)
          ? r.results.map(readRow).filter((x): x is AuthorResultRow => x !== null)
          : [],
        stats: readStats(r.stats),
        hasMore: r.hasMore === true,
      };
    },
    me: async () => {
      const user = obj(obj(await request("/me")).user);
      return {
        id: user.id === undefined || user.id === null ? "" : String(user.id),
        role: typeof user.role === "string" ? user.role : "",
      };
    },
  };
}

export type SituationsApi = ReturnType<typeof situationsApi>;

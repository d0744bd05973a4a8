// The shapes of the command descriptors and the TypeScript types they stand
// for. A wire type is a name ("string", "bool", "u16", ..., "object" for any
// JSON object, "json" for any value, "null" for no value), an array, a
// nullable value, one of a fixed set of texts, or a record with its fields in
// declaration order. An argument field that is not required may be left out
// or sent as null, unless it has a default ("default": true): then it may be
// left out but not sent as null.

export type ScalarType = "string" | "bool" | "u16" | "u32" | "u64" | "i32" | "i64" | "f64" | "object" | "json" | "null";

export type FieldDescriptor = {
  readonly key: string;
  readonly type: WireType;
  readonly required: boolean;
  readonly default?: true;
};

export type WireType =
  | ScalarType
  | { readonly array: WireType }
  | { readonly nullable: WireType }
  | { readonly enum: readonly string[] }
  | { readonly fields: readonly FieldDescriptor[] };

export type CommandDescriptor = {
  readonly mode: "sync" | "async" | "blocking";
  readonly args: readonly FieldDescriptor[];
  readonly result: WireType;
};

type Scalar<T> = T extends "string"
  ? string
  : T extends "bool"
    ? boolean
    : T extends "u16" | "u32" | "u64" | "i32" | "i64" | "f64"
      ? number
      : T extends "object"
        ? Record<string, unknown>
        : T extends "null"
          ? null
          : unknown;

type Simplify<T> = { [K in keyof T]: T[K] } & {};

type Required<D> = D extends { readonly required: true } ? true : false;
type Defaulted<D> = D extends { readonly default: true } ? true : false;

/** The TypeScript type of a record's fields (optional fields may be left out or null, defaulted ones left out). */
export type RecordOf<F extends readonly FieldDescriptor[]> = Simplify<
  { -readonly [D in F[number] as Required<D> extends true ? D["key"] : never]: TypeOf<D["type"]> } & {
    -readonly [D in F[number] as Defaulted<D> extends true ? D["key"] : never]?: TypeOf<D["type"]>;
  } & {
    -readonly [D in F[number] as Required<D> extends true ? never : Defaulted<D> extends true ? never : D["key"]]?:
      | TypeOf<D["type"]>
      | null;
  }
>;

/** The TypeScript type of a wire type. */
export type TypeOf<T> = T extends { readonly array: infer E }
  ? TypeOf<E>[]
  : T extends { readonly nullable: infer E }
    ? TypeOf<E> | null
    : T extends { readonly enum: readonly (infer E)[] }
      ? E
      : T extends { readonly fields: infer F extends readonly FieldDescriptor[] }
        ? RecordOf<F>
        : Scalar<T>;
